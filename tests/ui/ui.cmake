zelvor_test(ui_mainwindow_test ui/mainwindow_test.cpp)
