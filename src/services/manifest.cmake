target_sources(zelvor_core PRIVATE services/manifest.h services/manifest.cpp)
