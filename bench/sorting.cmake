# Watermark crop next to ImageMagick and resolution sorting next to exiftool, measured in the same run.
add_executable(bench_watermark watermark_bench.cpp)
target_link_libraries(bench_watermark PRIVATE zelvor_core)
add_executable(bench_classify classify_bench.cpp)
target_link_libraries(bench_classify PRIVATE zelvor_core)
