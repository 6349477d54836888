target_sources(zelvor_core PRIVATE
  history/history.h history/history.cpp history/history_tool.cpp)
