target_sources(zelvor_core PRIVATE
  tools/quick_tool.h
  tools/title_library.h tools/title_library.cpp)
