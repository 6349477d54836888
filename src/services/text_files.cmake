target_sources(zelvor_core PRIVATE
  services/files.h services/files.cpp
  services/text.h services/text.cpp
  services/regex.h services/regex.cpp)
