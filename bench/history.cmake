# history and undo-last over many long journals, as processes, beside a plain reader of headers and
# line counts (a program of Qt Core alone) and, when asked, another build's zelvor-cli.
add_executable(bench_history_reader history_reader.cpp)
target_link_libraries(bench_history_reader PRIVATE Qt6::Core)
add_executable(bench_history history_bench.cpp)
target_link_libraries(bench_history PRIVATE zelvor_core)
target_compile_definitions(bench_history PRIVATE ZELVOR_CLI="$<TARGET_FILE:zelvor-cli>"
                                                 ZELVOR_HISTORY_READER="$<TARGET_FILE:bench_history_reader>")
add_dependencies(bench_history zelvor-cli bench_history_reader)
