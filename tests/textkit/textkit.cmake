zelvor_test(test_textkit textkit/text_test.cpp textkit/regex_test.cpp textkit/json_test.cpp)
