zelvor_test(test_platform platform/process_test.cpp platform/cores_test.cpp)
