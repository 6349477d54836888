zelvor_test(test_media media/probe_test.cpp media/luma_test.cpp media/imagecheck_test.cpp)
