# Windows on a 1366x768 screen at 100 % and 125 % scaling: the program sets up its own offscreen
# screen of that size, so it has its own main() and runs whole once per scale.
add_executable(test_ui_windowfit ui/windowfit_test.cpp)
target_link_libraries(test_ui_windowfit PRIVATE zelvor_testsupport)
target_compile_options(test_ui_windowfit PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/support/gtest_qt.h)
foreach(scale 1 1.25)
  add_test(NAME ui_windowfit_scale_${scale} COMMAND test_ui_windowfit)
  set_tests_properties(ui_windowfit_scale_${scale} PROPERTIES ENVIRONMENT QT_SCALE_FACTOR=${scale} TIMEOUT 120)
endforeach()
