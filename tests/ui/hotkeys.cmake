# The hotkeys, the clipboard and the file manager need a real X desktop: the program starts its own Xvfb
# (and fails when Xvfb, xdotool or xclip is missing), so it runs as one CTest test with its own main()
# instead of the offscreen one.
add_executable(test_ui_hotkeys ui/hotkeys_test.cpp)
target_link_libraries(test_ui_hotkeys PRIVATE zelvor_testsupport PkgConfig::XCB)
target_compile_options(test_ui_hotkeys PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/support/gtest_qt.h)
add_test(NAME ui_hotkeys COMMAND test_ui_hotkeys)
set_tests_properties(ui_hotkeys PROPERTIES TIMEOUT 120)
