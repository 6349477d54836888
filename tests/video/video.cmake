zelvor_test(test_tools_video tools/video_tools_test.cpp)
# One test kills the headless program mid-run.
add_dependencies(test_tools_video zelvor-cli)
