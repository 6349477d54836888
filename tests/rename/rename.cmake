zelvor_test(test_rename rename/rename_test.cpp)
# One case drives zelvor-cli end to end.
add_dependencies(test_rename zelvor-cli)
zelvor_test(test_rename_content rename/content_names_test.cpp)
# Two cases drive zelvor-cli end to end.
add_dependencies(test_rename_content zelvor-cli)
