zelvor_test(test_app app/dataroot_test.cpp app/cli_test.cpp app/cli_commands_test.cpp app/tools_test.cpp
  app/journal_cli_test.cpp app/floors_test.cpp app/summaries_test.cpp)
add_dependencies(test_app zelvor-cli zelvor)
# The floor check reads the sources of src/.
target_compile_definitions(test_app PRIVATE ZELVOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
