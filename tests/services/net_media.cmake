zelvor_test(net_media_tests
  services/http_test.cpp
  services/json_test.cpp
  services/download_test.cpp
  services/media_test.cpp
  services/process_test.cpp
  services/apihttp_test.cpp)
