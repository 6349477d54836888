# Screenshots in process (the reader alone and the screenshot job) next to an ffmpeg loop and
# ffmpegthumbnailer on the same cores, same run.
add_executable(bench_frames frames_bench.cpp)
target_link_libraries(bench_frames PRIVATE zelvor_app)
