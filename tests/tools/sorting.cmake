zelvor_test(test_tools_sorting tools/watermark_test.cpp)
target_link_libraries(test_tools_sorting PRIVATE PkgConfig::TURBOJPEG)
