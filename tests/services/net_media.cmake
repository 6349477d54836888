zelvor_test(net_media_tests
  services/http_test.cpp
  services/json_test.cpp)
