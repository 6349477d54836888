# The network: the two HTTP clients on libcurl and downloads into files.
target_sources(zelvor_core PRIVATE
  net/http.h net/http.cpp
  net/apihttp.h net/apihttp.cpp
  net/download.h net/download.cpp)
# libcurl is loaded on first use (net/curl_lazy.cpp), so the programs start without it and its thirty
# libraries: only its headers are used at build time.
if(UNIX)
  include(${PROJECT_SOURCE_DIR}/cmake/lazy_libraries.cmake)
  set(ZELVOR_CURL_LIBRARY "${CURL_LIBRARY_RELEASE}")
  if(NOT ZELVOR_CURL_LIBRARY)
    set(ZELVOR_CURL_LIBRARY "${CURL_LIBRARY}")
  endif()
  zelvor_soname(ZELVOR_CURL_SONAME "${ZELVOR_CURL_LIBRARY}")
  target_sources(zelvor_core PRIVATE net/curl_lazy.cpp)
  set_source_files_properties(net/curl_lazy.cpp PROPERTIES
    COMPILE_DEFINITIONS "ZELVOR_CURL_SONAME=\"${ZELVOR_CURL_SONAME}\"")
  target_include_directories(zelvor_core PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(zelvor_core PRIVATE ${CMAKE_DL_LIBS})
else()
  target_link_libraries(zelvor_core PRIVATE CURL::libcurl)
endif()
