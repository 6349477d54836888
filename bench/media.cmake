# Probe throughput next to ffprobe, measured in the same run.
add_executable(bench_probe probe_bench.cpp)
target_link_libraries(bench_probe PRIVATE zelvor_core)
