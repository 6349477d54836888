target_sources(zelvor_core PRIVATE
  services/imagecrop.h services/imagecrop.cpp)
