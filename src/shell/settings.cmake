target_sources(zelvor_core PRIVATE
  shell/settings.h shell/settings.cpp)
