target_sources(zelvor_core PRIVATE
  images/covers.h images/covers.cpp images/covers_tool.cpp
  images/imageloop.h images/imageloop.cpp images/imageloop_tool.cpp
  images/watermark.h images/watermark.cpp images/watermark_tool.cpp
  images/imagecrop.h images/imagecrop.cpp
  images/imagesets.h images/imagesets.cpp images/imagesets_tool.cpp)
