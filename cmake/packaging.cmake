# Installation (bin/, the desktop entry and the icon) and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS zelvor zelvor-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/dist/zelvor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/dist/zelvor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvor")
set(CPACK_PACKAGE_CONTACT "Zelvor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch jobs on folders of video and article material")
set(CPACK_PACKAGE_DESCRIPTION
    "AI-rewritten video titles with renames and undo, cover images, an image generation loop, a folder\n"
    "monitor that rewrites articles, and quick tools to rename, clean, transcode, cut screenshots, crop,\n"
    "sort and copy material. zelvor-cli runs every job without a display.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# Libraries from the binaries themselves (dpkg-shlibdeps); beside them what is loaded or run at run time:
# the X11 platform plugin, FFmpeg for the video tools, a CJK font for the captions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ffmpeg, pciutils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, xdg-utils")
include(CPack)
