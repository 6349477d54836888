zelvor_test(test_tools_sorting tools/sorting_test.cpp)
