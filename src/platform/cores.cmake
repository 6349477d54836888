target_sources(zelvor_core PRIVATE platform/cores.h platform/cores.cpp)
