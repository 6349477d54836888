# Update signatures are checked with OpenSSL 3 (Ed25519).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_sources(zelvor_core PRIVATE
  components/componentdownload.h components/componentdownload.cpp
  components/ffmpeg.h components/ffmpeg.cpp
  components/manifest.h components/manifest.cpp
  components/signature.h components/signature.cpp
  components/update.h components/update.cpp)
# libcrypto is loaded on first use (components/crypto_lazy.cpp): only the update check verifies a signature.
if(UNIX)
  include(${PROJECT_SOURCE_DIR}/cmake/lazy_libraries.cmake)
  zelvor_soname(ZELVOR_CRYPTO_SONAME "${OPENSSL_CRYPTO_LIBRARY}")
  target_sources(zelvor_core PRIVATE components/crypto_lazy.cpp)
  set_source_files_properties(components/crypto_lazy.cpp PROPERTIES
    COMPILE_DEFINITIONS "ZELVOR_CRYPTO_SONAME=\"${ZELVOR_CRYPTO_SONAME}\"")
  target_include_directories(zelvor_core PRIVATE ${OPENSSL_INCLUDE_DIR})
  target_link_libraries(zelvor_core PRIVATE ${CMAKE_DL_LIBS})
else()
  target_link_libraries(zelvor_core PRIVATE OpenSSL::Crypto)
endif()
