zelvor_test(test_video video/video_tools_test.cpp)
# One test kills the headless program mid-run.
add_dependencies(test_video zelvor-cli)
