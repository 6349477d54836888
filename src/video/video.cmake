target_sources(zelvor_core PRIVATE
  video/video_tools.h video/video_tools.cpp video/video_tool.cpp
  video/video_shared.h video/video_shared.cpp video/screenshots.cpp)
