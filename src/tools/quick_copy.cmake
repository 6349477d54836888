target_sources(zelvor_core PRIVATE
  tools/quick_copy.h tools/quick_copy.cpp)
