target_sources(zelvor_core PRIVATE
  services/http.h services/http.cpp
  services/json.h services/json.cpp)
