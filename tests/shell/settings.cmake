zelvor_test(shell_settings_test shell/settings_test.cpp)
