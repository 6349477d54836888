target_sources(zelvor_core PRIVATE
  ai/image_provider.h ai/image_provider.cpp)
