target_sources(zelvor_core PRIVATE
  services/trash.h services/trash.cpp)
