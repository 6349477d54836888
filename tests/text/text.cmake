zelvor_test(test_text text/monitor_test.cpp text/html_text_test.cpp text/chat_test.cpp text/similarity_test.cpp)
