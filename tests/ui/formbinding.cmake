zelvor_test(test_ui_formbinding ui/formbinding_test.cpp)
