zelvor_test(test_platform platform/cores_test.cpp)
