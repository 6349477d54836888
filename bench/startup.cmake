# Start-up of zelvor-cli and of the main window next to Qt hellos of the same kind, timed by one probe
# (an X connection of its own sees the windows map); run under a display (xvfb-run -a).
add_executable(bench_hello_core hello_core.cpp)
target_link_libraries(bench_hello_core PRIVATE zelvor_options Qt6::Core)
add_executable(bench_hello_window hello_window.cpp)
target_link_libraries(bench_hello_window PRIVATE zelvor_options Qt6::Widgets)
if(TARGET PkgConfig::XCB)
  add_executable(bench_startup startup_bench.cpp)
  target_link_libraries(bench_startup PRIVATE zelvor_options Qt6::Gui PkgConfig::XCB)
  add_dependencies(bench_startup bench_hello_core bench_hello_window zelvor zelvor-cli)
endif()
