zelvor_test(test_tools_text tools/imagesets_test.cpp)
