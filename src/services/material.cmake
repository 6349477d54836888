target_sources(zelvor_core PRIVATE
  services/material.h services/material.cpp)
