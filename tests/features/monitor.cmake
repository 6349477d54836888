zelvor_test(monitor_test features/monitor_test.cpp features/article_text_test.cpp)
