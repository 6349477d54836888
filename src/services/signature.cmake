find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_sources(zelvor_core PRIVATE
  services/signature.h services/signature.cpp)
target_link_libraries(zelvor_core PRIVATE OpenSSL::Crypto)
