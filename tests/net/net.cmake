zelvor_test(test_net net/http_test.cpp net/apihttp_test.cpp net/download_test.cpp)
