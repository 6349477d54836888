zelvor_test(test_lookups lookups/lookups_test.cpp)
