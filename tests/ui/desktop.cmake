# The habits of a desktop program: Qt's dialogs in Chinese, paths by drop and picker, quitting with jobs
# running, tooltips.
zelvor_test(test_ui_desktop ui/translations_test.cpp ui/pathdrop_test.cpp ui/quit_test.cpp ui/tooltips_test.cpp)
# Starts the real program (offscreen) several times over one data root.
zelvor_test(test_ui_single_instance ui/singleinstance_test.cpp)
