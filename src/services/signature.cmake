find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_sources(zelvor_core PRIVATE
  services/signature.h services/signature.cpp)
# libcrypto is loaded on first use (services/crypto_lazy.cpp): only the update check verifies a signature.
if(UNIX)
  include(${PROJECT_SOURCE_DIR}/cmake/lazy_libraries.cmake)
  zelvor_soname(ZELVOR_CRYPTO_SONAME "${OPENSSL_CRYPTO_LIBRARY}")
  target_sources(zelvor_core PRIVATE services/lazy_library.h services/crypto_lazy.cpp)
  set_source_files_properties(services/crypto_lazy.cpp PROPERTIES
    COMPILE_DEFINITIONS "ZELVOR_CRYPTO_SONAME=\"${ZELVOR_CRYPTO_SONAME}\"")
  target_include_directories(zelvor_core PRIVATE ${OPENSSL_INCLUDE_DIR})
  target_link_libraries(zelvor_core PRIVATE ${CMAKE_DL_LIBS})
else()
  target_link_libraries(zelvor_core PRIVATE OpenSSL::Crypto)
endif()
