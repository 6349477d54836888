zelvor_test(test_app app/dataroot_test.cpp app/cli_test.cpp app/tools_test.cpp app/journal_cli_test.cpp
  app/cli_commands_test.cpp)
add_dependencies(test_app zelvor-cli zelvor)
