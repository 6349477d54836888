target_sources(zelvor_core PRIVATE
  shell/statefile.h shell/statefile.cpp)
