target_sources(zelvor_core PRIVATE
  tools/video_tools.h tools/video_tools.cpp)
