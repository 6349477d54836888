target_sources(zelvor_core PRIVATE
  ai/text_provider.h ai/text_provider.cpp)
