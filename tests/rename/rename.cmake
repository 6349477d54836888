zelvor_test(test_rename rename/rename_test.cpp)
# One case drives zelvor-cli end to end.
add_dependencies(test_rename zelvor-cli)
