# Opening the quick tools window and the main window with large state and settings files: first paint,
# first key press and the longest stall of the event loop, each opening a fresh process.
add_executable(bench_window_open window_open_bench.cpp)
target_link_libraries(bench_window_open PRIVATE zelvor_app zelvor_ui)
