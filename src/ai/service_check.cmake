target_sources(zelvor_core PRIVATE
  ai/service_check.h ai/service_check.cpp)
