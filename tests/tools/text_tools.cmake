zelvor_test(test_tools_text tools/html_text_test.cpp)
