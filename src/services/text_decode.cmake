target_sources(zelvor_core PRIVATE
  services/text_decode.h services/text_decode.cpp)
