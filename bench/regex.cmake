# RegexHelper over a large subject with many matches.
add_executable(regex_bench regex_bench.cpp)
target_link_libraries(regex_bench PRIVATE zelvor_core)
