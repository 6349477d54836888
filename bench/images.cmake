# The crop (lossless and re-encoded) and the watermark job next to ImageMagick, measured in the same run.
add_executable(bench_crop crop_bench.cpp)
target_link_libraries(bench_crop PRIVATE zelvor_core)
add_executable(bench_watermark watermark_bench.cpp)
target_link_libraries(bench_watermark PRIVATE zelvor_core)
