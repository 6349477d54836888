# 按画面内容起名: frames in process on one core next to ffmpeg, and 100 clips against a slow loopback server.
find_package(Threads REQUIRED)
add_executable(bench_content_rename content_rename_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/loopback_server.cpp)
target_include_directories(bench_content_rename PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_content_rename PRIVATE zelvor_app Threads::Threads)
