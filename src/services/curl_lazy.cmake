# libcurl is loaded on first use (services/curl_lazy.cpp), so the programs start without it and its
# thirty libraries: only its headers are used at build time. The package depends on it by name.
if(UNIX)
  set(ZELVOR_CURL_LIBRARY "${CURL_LIBRARY_RELEASE}")
  if(NOT ZELVOR_CURL_LIBRARY)
    set(ZELVOR_CURL_LIBRARY "${CURL_LIBRARY}")
  endif()
  find_program(ZELVOR_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
  execute_process(COMMAND ${ZELVOR_READELF} -d "${ZELVOR_CURL_LIBRARY}" OUTPUT_VARIABLE zelvor_curl_dynamic
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT zelvor_curl_dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "no soname in ${ZELVOR_CURL_LIBRARY}")
  endif()
  set(ZELVOR_CURL_SONAME ${CMAKE_MATCH_1})
  target_sources(zelvor_core PRIVATE services/curl_lazy.cpp)
  set_source_files_properties(services/curl_lazy.cpp PROPERTIES
    COMPILE_DEFINITIONS "ZELVOR_CURL_SONAME=\"${ZELVOR_CURL_SONAME}\"")
  target_include_directories(zelvor_core PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(zelvor_core PRIVATE ${CMAKE_DL_LIBS})
else()
  target_link_libraries(zelvor_core PRIVATE CURL::libcurl)
endif()
