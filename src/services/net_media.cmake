target_sources(zelvor_core PRIVATE
  services/http.h services/http.cpp
  services/json.h services/json.cpp
  services/download.h services/download.cpp
  services/media.h services/media.cpp
  services/process.h services/process.cpp
  services/apihttp.h services/apihttp.cpp)
