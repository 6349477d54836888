target_sources(zelvor_core PRIVATE
  tools/quick_tool.h)
