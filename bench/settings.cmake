# Reading and writing large settings files.
add_executable(bench_settings settings_bench.cpp)
target_link_libraries(bench_settings PRIVATE zelvor_core)
