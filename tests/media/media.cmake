zelvor_test(test_media media/frames_test.cpp)
