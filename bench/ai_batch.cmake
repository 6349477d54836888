# The AI rename with parallel requests against a loopback server with a fixed latency.
find_package(Threads REQUIRED)
add_executable(bench_ai_batch ai_batch_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/loopback_server.cpp)
target_include_directories(bench_ai_batch PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_ai_batch PRIVATE zelvor_app Threads::Threads)
