zelvor_test(test_ui_quickwindow ui/quickwindow_test.cpp)
# Pictures of every window and page for a person to check (scripts/window-shots); not a test.
add_executable(window_shots ui/window_shots.cpp)
target_link_libraries(window_shots PRIVATE zelvor_app zelvor_ui)
