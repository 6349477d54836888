# The operation journal: near-dups and split with and without it, and undo next to the run.
add_executable(bench_journal journal_bench.cpp)
target_link_libraries(bench_journal PRIVATE zelvor_core)
