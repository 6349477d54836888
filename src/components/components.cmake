# Update signatures are checked with OpenSSL 3 (Ed25519).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_sources(zelvor_core PRIVATE
  components/componentdownload.h components/componentdownload.cpp
  components/ffmpeg.h components/ffmpeg.cpp
  components/manifest.h components/manifest.cpp
  components/signature.h components/signature.cpp
  components/update.h components/update.cpp)
target_link_libraries(zelvor_core PRIVATE OpenSSL::Crypto)
