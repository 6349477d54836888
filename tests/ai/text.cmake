zelvor_test(test_ai_text ai/text_provider_test.cpp)
