# Listing and natural sort against find | sort -V.
add_executable(files_bench files_bench.cpp)
target_link_libraries(files_bench PRIVATE zelvor_core)
