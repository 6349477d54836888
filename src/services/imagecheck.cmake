target_sources(zelvor_core PRIVATE
  services/imagecheck.h services/imagecheck.cpp)
