zelvor_test(test_tools_names tools/name_tools_test.cpp)
