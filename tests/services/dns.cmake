zelvor_test(test_services_dns services/dns_test.cpp)
