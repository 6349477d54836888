zelvor_test(test_ui_frame ui/mainwindow_frame_test.cpp)
