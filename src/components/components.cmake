target_sources(zelvor_core PRIVATE
  components/componentdownload.h components/componentdownload.cpp
  components/ffmpeg.h components/ffmpeg.cpp)
