zelvor_test(test_media media/frames_test.cpp media/probe_test.cpp media/luma_test.cpp media/imagecheck_test.cpp)
