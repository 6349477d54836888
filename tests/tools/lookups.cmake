zelvor_test(test_tools_lookups tools/chat_test.cpp tools/similarity_test.cpp)
