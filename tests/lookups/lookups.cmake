zelvor_test(test_lookups lookups/lookups_test.cpp lookups/dns_test.cpp)
