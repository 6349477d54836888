# The Debian package, built once from this build tree (package.build) and then checked: its contents
# and programs (package.deb), Debian's own checks (package.lintian), and the manual pages against
# the programs' --help (package.manpages).
set(zelvor_deb_dir ${CMAKE_BINARY_DIR}/package-test)
add_test(NAME package.build COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/build_deb.sh ${CMAKE_BINARY_DIR} ${zelvor_deb_dir})
set_tests_properties(package.build PROPERTIES FIXTURES_SETUP zelvor_deb TIMEOUT 600 RESOURCE_LOCK zelvor_deb)

# Hardening is checked where the build has it (a sanitizer build replaces it).
if(ZELVOR_HARDENING AND NOT ZELVOR_SANITIZE)
  set(zelvor_hardened hardened)
else()
  set(zelvor_hardened plain)
endif()
add_test(NAME package.deb COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/deb_test.sh ${zelvor_deb_dir} ${zelvor_hardened})
set_tests_properties(package.deb PROPERTIES FIXTURES_REQUIRED zelvor_deb TIMEOUT 300)

# lintian reads the package, it runs none of our code: the sanitizer lane leaves it to the normal one.
if(NOT ZELVOR_SANITIZE)
  add_test(NAME package.lintian COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/lintian_test.sh ${zelvor_deb_dir})
  set_tests_properties(package.lintian PROPERTIES FIXTURES_REQUIRED zelvor_deb TIMEOUT 600)
endif()

add_test(NAME package.manpages COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/manpage_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package.manpages PROPERTIES TIMEOUT 120)
