zelvor_test(test_tools_names tools/name_tools_test.cpp tools/title_library_test.cpp)
