# The network: the two HTTP clients on libcurl and downloads into files.
target_sources(zelvor_core PRIVATE
  net/http.h net/http.cpp
  net/apihttp.h net/apihttp.cpp
  net/download.h net/download.cpp)
