target_sources(zelvor_core PRIVATE
  services/symbols.h services/symbols.cpp)
