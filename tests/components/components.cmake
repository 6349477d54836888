zelvor_test(test_components components/ffmpeg_test.cpp)
