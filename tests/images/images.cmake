zelvor_test(test_images images/images_test.cpp images/watermark_test.cpp images/imagesets_test.cpp
  images/imagecrop_test.cpp)
target_link_libraries(test_images PRIVATE PkgConfig::TURBOJPEG)
