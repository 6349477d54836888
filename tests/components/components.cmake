zelvor_test(test_components components/ffmpeg_test.cpp components/update_test.cpp)
add_dependencies(test_components zelvor-cli)
