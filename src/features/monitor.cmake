target_sources(zelvor_core PRIVATE
  features/article_text.h features/article_text.cpp
  features/monitor.h features/monitor.cpp)
