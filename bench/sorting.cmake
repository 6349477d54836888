# Watermark crop throughput next to ImageMagick, measured in the same run.
add_executable(bench_watermark watermark_bench.cpp)
target_link_libraries(bench_watermark PRIVATE zelvor_core)
