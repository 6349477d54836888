# Installation (programs, desktop entry, icons, AppStream metainfo, manual pages, copyright and
# changelog) and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

set(ZELVOR_PACKAGE_CONTACT "Zelvor developers <zelvor@users.noreply.github.com>"
    CACHE STRING "The package's Maintainer: a name and an address")
set(ZELVOR_HOMEPAGE "https://github.com/zelvor/zelvor" CACHE STRING "The project's home page")
set(ZELVOR_APP_ID io.github.zelvor.Zelvor)

# The release date comes from the changelog's newest entry, so the metainfo and the changelog agree.
file(STRINGS ${CMAKE_SOURCE_DIR}/dist/debian/changelog ZELVOR_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE ".*  (.+)$" "\\1" ZELVOR_CHANGELOG_DATE "${ZELVOR_CHANGELOG_TRAILER}")
execute_process(COMMAND date -u -d "${ZELVOR_CHANGELOG_DATE}" +%Y-%m-%d
                OUTPUT_VARIABLE ZELVOR_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_rc)
if(NOT date_rc EQUAL 0 OR ZELVOR_RELEASE_DATE STREQUAL "")
  message(FATAL_ERROR "dist/debian/changelog: cannot read the date of its newest entry")
endif()

set(ZELVOR_SCREENSHOT_INSTALLED ${CMAKE_INSTALL_FULL_DATADIR}/zelvor/screenshots/main-window.png)
set(ZELVOR_SCREENSHOT_URL
    "https://raw.githubusercontent.com/zelvor/zelvor/v${PROJECT_VERSION}/dist/screenshots/main-window.png")
set(dist_out ${CMAKE_BINARY_DIR}/dist)
configure_file(${CMAKE_SOURCE_DIR}/dist/${ZELVOR_APP_ID}.metainfo.xml.in ${dist_out}/${ZELVOR_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/dist/man/zelvor.1.in ${dist_out}/zelvor.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/dist/man/zelvor-cli.1.in ${dist_out}/zelvor-cli.1.in @ONLY)
# zelvor-cli's page lists the jobs and variables the built program knows (leak checks of a sanitizer
# build are left to the tests).
add_custom_command(OUTPUT ${dist_out}/zelvor-cli.1
                   COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                           sh ${CMAKE_SOURCE_DIR}/cmake/manpage.sh $<TARGET_FILE:zelvor-cli>
                           ${dist_out}/zelvor-cli.1.in ${dist_out}/zelvor-cli.1
                   DEPENDS zelvor-cli ${dist_out}/zelvor-cli.1.in ${CMAKE_SOURCE_DIR}/cmake/manpage.sh VERBATIM)

# Manual pages and the changelog go compressed, without a time stamp in the gzip header.
set(zelvor_gz_files)
foreach(pair "zelvor.1|${dist_out}/zelvor.1" "zelvor-cli.1|${dist_out}/zelvor-cli.1"
             "changelog|${CMAKE_SOURCE_DIR}/dist/debian/changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  add_custom_command(OUTPUT ${dist_out}/${name}.gz
                     COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${source} ${dist_out}/${name}.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND zelvor_gz_files ${dist_out}/${name}.gz)
endforeach()

# The icon as PNG for menus and docks that take no SVG, drawn from the one SVG at build time.
find_program(RSVG_CONVERT rsvg-convert)
set(zelvor_icon_sizes 48 128 256)
set(zelvor_icon_files)
if(RSVG_CONVERT)
  foreach(size IN LISTS zelvor_icon_sizes)
    add_custom_command(OUTPUT ${dist_out}/icons/${size}/zelvor.png
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${dist_out}/icons/${size}
                       COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${dist_out}/icons/${size}/zelvor.png
                               ${CMAKE_SOURCE_DIR}/dist/zelvor.svg
                       DEPENDS ${CMAKE_SOURCE_DIR}/dist/zelvor.svg VERBATIM)
    list(APPEND zelvor_icon_files ${dist_out}/icons/${size}/zelvor.png)
    install(FILES ${dist_out}/icons/${size}/zelvor.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(WARNING "rsvg-convert (Debian package librsvg2-bin, installed by scripts/setup) is missing: "
                  "the package gets the SVG icon only")
endif()
add_custom_target(zelvor_dist_files ALL DEPENDS ${zelvor_gz_files} ${zelvor_icon_files})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS zelvor zelvor-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/dist/${ZELVOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${dist_out}/${ZELVOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/dist/zelvor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/dist/screenshots/main-window.png DESTINATION ${CMAKE_INSTALL_DATADIR}/zelvor/screenshots)
install(FILES ${dist_out}/zelvor.1.gz ${dist_out}/zelvor-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/dist/debian/copyright ${dist_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvor")
set(CPACK_PACKAGE_CONTACT "${ZELVOR_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch jobs on folders of video and article material")
# One string: a list here would reach the control file with ';' between its parts.
set(CPACK_PACKAGE_DESCRIPTION
    "Zelvor is a desktop tool for people who publish short videos and articles.
It rewrites video titles with an AI text service and renames the files (with
an undo), makes cover images, generates pictures in a loop, watches a folder
for new articles, and offers quick tools to rename, clean, transcode, cut
screenshots, crop, sort and copy material. zelvor-cli runs every job without
a display.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZELVOR_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries from the binaries themselves (dpkg-shlibdeps); beside them what is loaded or run at run time:
# libcurl and libcrypto, the X11 platform plugin, the SVG image plugin (the window icon), FFmpeg for the
# video tools, a CJK font (every caption is Chinese: without one nothing can be read) and Qt's own
# translations (so that the pickers and message boxes Qt draws speak Chinese too).
# Recommended: a Secret Service provider for the keys (libsecret is loaded by QtKeychain when present),
# xdg-open for opening folders, the CA certificates for https services, lspci for the adapter lookup,
# and the WebP reader for the similar-material search.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl and libcrypto are loaded on first use, not linked, so shlibdeps cannot see them: the packages
# that hold them.
include(cmake/lazy_libraries.cmake)
zelvor_package_of(ZELVOR_CURL_PACKAGE "${CURL_LIBRARY_RELEASE}" libcurl4)
zelvor_package_of(ZELVOR_CRYPTO_PACKAGE "${OPENSSL_CRYPTO_LIBRARY}" libssl3)
string(CONCAT CPACK_DEBIAN_PACKAGE_DEPENDS
       "${ZELVOR_CURL_PACKAGE}, ${ZELVOR_CRYPTO_PACKAGE}, qt6-qpa-plugins, libqt6svg6, ffmpeg, "
       "fonts-noto-cjk | fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libsecret-1-0, gnome-keyring | kwalletmanager, xdg-utils, ca-certificates, pciutils, qt6-image-formats-plugins")
include(CPack)
