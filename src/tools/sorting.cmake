target_sources(zelvor_core PRIVATE
  tools/sorting.h tools/sorting.cpp)
