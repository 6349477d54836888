# An image set from a loopback keep-alive server (cpp-httplib) next to `wget -i` over the same list, same run.
pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
if(HTTPLIB_FOUND)
  add_executable(bench_imageset imageset_bench.cpp)
  target_link_libraries(bench_imageset PRIVATE zelvor_core PkgConfig::HTTPLIB)
endif()
