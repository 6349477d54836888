zelvor_test(test_ui_quickwindow ui/quickwindow_test.cpp)
