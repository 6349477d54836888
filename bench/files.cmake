# Listing and natural sort against find | sort -V.
add_executable(bench_files files_bench.cpp)
target_link_libraries(bench_files PRIVATE zelvor_core)
