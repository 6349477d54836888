target_sources(zelvor_core PRIVATE
  titles/title_library.h titles/title_library.cpp titles/titles_tool.cpp)
