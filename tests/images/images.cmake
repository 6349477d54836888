zelvor_test(images_test features/images_test.cpp)
