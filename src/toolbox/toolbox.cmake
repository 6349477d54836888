target_sources(zelvor_core PRIVATE
  toolbox/toolbox.h toolbox/toolbox.cpp)
