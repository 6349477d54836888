# The rename preview against a loopback server answering at once, next to a plain keep-alive request
# loop, also with its list bound to a table; strip-trailing next to a plain rename(2) loop.
find_package(Threads REQUIRED)
add_executable(bench_rename rename_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/loopback_server.cpp)
target_include_directories(bench_rename PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_rename PRIVATE zelvor_app zelvor_ui CURL::libcurl Threads::Threads)
