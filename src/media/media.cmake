# Frames of clips and JPEG output. The libav side (libavformat, libavcodec, libswscale and their hundred
# dependencies) is a module of its own, loaded on first use from <program folder>/../lib/zelvor/modules,
# so the programs start without it; zelvor_core holds the loader, the reason texts and the JPEG writer.
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)

# A folder below lib/zelvor: the package then runs no ldconfig for a library no other program links.
set(ZELVOR_MODULE_DIR lib/zelvor/modules)
add_library(zelvor_frames MODULE media/frames_libav.cpp media/frames_module.h media/frames.h)
target_link_libraries(zelvor_frames PRIVATE zelvor_options Qt6::Core Qt6::Gui PkgConfig::AV PkgConfig::SWSCALE)
set_target_properties(zelvor_frames PROPERTIES
  OUTPUT_NAME zelvor-frames
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${ZELVOR_MODULE_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# A module, not a program: read-only like Debian wants shared objects.
install(TARGETS zelvor_frames LIBRARY DESTINATION ${ZELVOR_MODULE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

target_sources(zelvor_core PRIVATE
  media/frames.h media/frames.cpp media/frames_module.h
  media/jpegwrite.h media/jpegwrite.cpp)
# Programs are in bin/ (installed) or build/src, build/tests, build/bench: one level below the root.
target_compile_definitions(zelvor_core PRIVATE ZELVOR_MODULE_DIR="../${ZELVOR_MODULE_DIR}")
# Whatever links the core can find the module built beside it.
add_dependencies(zelvor_core zelvor_frames)

# The checks made before a picture is decoded, sizes and lengths of pictures and videos, luma.
target_sources(zelvor_core PRIVATE
  media/imagecheck.h media/imagecheck.cpp
  media/probe.h media/probe.cpp
  media/luma.h media/luma.cpp)
