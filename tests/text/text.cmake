zelvor_test(test_text text/monitor_test.cpp text/html_text_test.cpp text/html_parse_test.cpp text/chat_test.cpp
  text/similarity_test.cpp text/article_test.cpp)
target_link_libraries(test_text PRIVATE PkgConfig::GUMBO)
