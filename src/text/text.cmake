target_sources(zelvor_core PRIVATE
  text/article.h text/article.cpp
  text/chat.h text/chat.cpp text/chat_tool.cpp
  text/html_charset.h text/html_charset.cpp
  text/html_parse.h text/html_parse.cpp
  text/html_text.h text/html_text.cpp text/html_text_tool.cpp
  text/monitor.h text/monitor.cpp text/monitor_tool.cpp
  text/similarity.h text/similarity.cpp text/similarity_tool.cpp)
