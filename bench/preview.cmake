# The window's preview of a large plan: plan ready to list shown, next to a QTableWidget filled row by row.
add_executable(bench_preview preview_bench.cpp)
target_link_libraries(bench_preview PRIVATE zelvor_core zelvor_ui)
