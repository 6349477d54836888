# Pictures and videos: the checks made before a picture is decoded, sizes and lengths, luma.
target_sources(zelvor_core PRIVATE
  media/imagecheck.h media/imagecheck.cpp
  media/probe.h media/probe.cpp
  media/luma.h media/luma.cpp)
