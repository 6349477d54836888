# Similar-material search: picture and clip fingerprints, their index and cache, and the page 相似素材.
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
target_link_libraries(zelvor_core PRIVATE PkgConfig::SWSCALE)
target_sources(zelvor_core PRIVATE
  similar/fingerprint.h similar/fingerprint.cpp
  similar/grouping.h similar/grouping.cpp
  similar/clip.h similar/clip.cpp
  similar/print_cache.h similar/print_cache.cpp
  similar/similar.h similar/similar.cpp similar/similar_tool.cpp)
