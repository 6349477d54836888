# Crop and probe throughput next to ImageMagick and ffprobe, measured in the same run.
add_executable(bench_crop crop_bench.cpp)
target_link_libraries(bench_crop PRIVATE zelvor_core)
add_executable(bench_probe probe_bench.cpp)
target_link_libraries(bench_probe PRIVATE zelvor_core)
