# RegexHelper over a large subject with many matches.
add_executable(bench_regex regex_bench.cpp)
target_link_libraries(bench_regex PRIVATE zelvor_core)
