target_sources(zelvor_core PRIVATE
  components/componentdownload.h components/componentdownload.cpp
  components/ffmpeg.h components/ffmpeg.cpp
  components/update.h components/update.cpp)
