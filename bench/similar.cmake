# Similar-material search: precision and recall on a generated set, speed next to findimagedupes, the cache.
add_executable(bench_similar similar_bench.cpp)
target_link_libraries(bench_similar PRIVATE zelvor_core)
