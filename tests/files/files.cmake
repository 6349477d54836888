zelvor_test(test_files files/files_test.cpp files/trash_test.cpp)
