zelvor_test(test_titles titles/title_library_test.cpp)
