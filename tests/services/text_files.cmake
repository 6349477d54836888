zelvor_test(services_text_test services/text_test.cpp)
zelvor_test(services_files_test services/files_test.cpp)
zelvor_test(services_regex_test services/regex_test.cpp)
