zelvor_test(ai_text_test ai/text_provider_test.cpp)
