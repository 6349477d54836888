target_sources(zelvor_core PRIVATE
  services/jpegcrop.h services/jpegcrop.cpp)
