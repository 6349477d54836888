target_sources(zelvor_core PRIVATE
  services/journal.h services/journal.cpp)
