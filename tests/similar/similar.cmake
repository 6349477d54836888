zelvor_test(test_similar similar/similar_test.cpp)
