# The Debian package: built from this build tree, unpacked into a scratch root, run from there.
add_test(NAME package.deb COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/deb_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package.deb PROPERTIES TIMEOUT 300)
