zelvor_test(features_rename_test features/rename_test.cpp)
# One case drives zelvor-cli end to end.
add_dependencies(features_rename_test zelvor-cli)
