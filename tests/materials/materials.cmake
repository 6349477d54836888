zelvor_test(test_materials materials/name_tools_test.cpp materials/sorting_test.cpp materials/quick_copy_test.cpp
  materials/journal_test.cpp materials/symbols_test.cpp)
