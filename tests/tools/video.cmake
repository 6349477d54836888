zelvor_test(test_tools_video tools/video_tools_test.cpp)
