zelvor_test(test_ui_mainwindow ui/mainwindow_test.cpp)
