zelvor_test(test_ui_quickwindow ui/quickwindow_test.cpp)
# Pictures of every page for a person to check (run under xvfb-run); not a test.
add_executable(quickwindow_shots ui/quickwindow_shots.cpp)
target_link_libraries(quickwindow_shots PRIVATE zelvor_app zelvor_ui)
