zelvor_test(test_shell_settings shell/settings_test.cpp shell/settingkeys_test.cpp)
