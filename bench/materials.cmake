# Resolution sorting next to exiftool, measured in the same run.
add_executable(bench_classify classify_bench.cpp)
target_link_libraries(bench_classify PRIVATE zelvor_core)
