zelvor_test(test_features_rename features/rename_test.cpp)
# One case drives zelvor-cli end to end.
add_dependencies(test_features_rename zelvor-cli)
