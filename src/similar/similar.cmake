# Similar-material search: picture and clip fingerprints, their index and cache, and the page 相似素材.
# Beside the shared clip reader of src/media/, clips are read through it (sharedClipReader), whose libav
# is a module loaded on first use; without it, by the reader of this folder, which links libav.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../media/frames.h)
  target_sources(zelvor_core PRIVATE similar/clip_media.cpp)
  target_compile_definitions(zelvor_core PRIVATE ZELVOR_SHARED_CLIP_READER)
else()
  pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
  target_link_libraries(zelvor_core PRIVATE PkgConfig::AV PkgConfig::SWSCALE)
endif()
target_sources(zelvor_core PRIVATE
  similar/fingerprint.h similar/fingerprint.cpp
  similar/grouping.h similar/grouping.cpp
  similar/clip.h similar/clip.cpp
  similar/print_cache.h similar/print_cache.cpp
  similar/similar.h similar/similar.cpp similar/similar_tool.cpp)
