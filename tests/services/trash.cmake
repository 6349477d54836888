zelvor_test(test_services_trash services/trash_test.cpp)
