target_sources(zelvor_core PRIVATE
  tools/watermark.h tools/watermark.cpp)
