# Reading and writing large settings files.
add_executable(settings_bench settings_bench.cpp)
target_link_libraries(settings_bench PRIVATE zelvor_core)
