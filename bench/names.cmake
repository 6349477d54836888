# Near-duplicate matching and title-library content deletion on large inputs.
add_executable(bench_names names_bench.cpp)
target_link_libraries(bench_names PRIVATE zelvor_core)
