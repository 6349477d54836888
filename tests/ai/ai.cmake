zelvor_test(test_ai ai/text_provider_test.cpp ai/image_provider_test.cpp ai/vision_check_test.cpp)
