target_sources(zelvor_core PRIVATE
  ai/similarity.h ai/similarity.cpp)
