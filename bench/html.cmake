# HTML to text: the parser's allocations (arena, the old registry of blocks, gumbo's own), the
# conversion of article and large pages, and hostile pages through the converting child.
add_executable(bench_html html_bench.cpp)
target_link_libraries(bench_html PRIVATE zelvor_core PkgConfig::GUMBO)
target_compile_definitions(bench_html PRIVATE
  ZELVOR_HTML_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions/html_text")
# Its pages go through the converting child, built beside it.
add_dependencies(bench_html zelvor-html)
