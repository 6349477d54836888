zelvor_test(test_platform platform/process_test.cpp)
