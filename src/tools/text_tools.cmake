target_sources(zelvor_core PRIVATE
  tools/imagesets.h tools/imagesets.cpp)
