# The habits of a desktop program: Qt's dialogs in Chinese, paths by drop and picker.
zelvor_test(test_ui_desktop ui/translations_test.cpp ui/pathdrop_test.cpp)
