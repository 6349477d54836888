target_sources(zelvor_core PRIVATE
  tools/quick_tool.h
  tools/name_tools.h tools/name_tools.cpp)
