# The screenshots and transcode jobs next to a /bin/sh script of the same FFmpeg commands, same run.
add_executable(bench_video video_bench.cpp)
target_link_libraries(bench_video PRIVATE zelvor_app)
