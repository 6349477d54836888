# The windows and dialogs, offscreen, and the habits of a desktop program: Qt's dialogs in Chinese,
# paths by drop and picker, quitting with jobs running, tooltips, one program per data root (the real
# program started several times over one data root). The notifier's tests start their own dbus-daemon
# (package dbus-daemon) for a private session bus.
zelvor_test(test_ui ui/mainwindow_frame_test.cpp ui/mainwindow_test.cpp ui/quickwindow_test.cpp
  ui/servicesdialog_test.cpp ui/downloadwindow_test.cpp ui/notifier_test.cpp ui/translations_test.cpp
  ui/pathdrop_test.cpp ui/quit_test.cpp ui/tooltips_test.cpp ui/singleinstance_test.cpp ui/formbinding_test.cpp
  ui/preview_test.cpp ui/large_boxes_test.cpp)
add_dependencies(test_ui zelvor zelvor-cli)

# The hotkeys, the clipboard and the file manager need a real X desktop: the program starts its own Xvfb
# (and fails when Xvfb, xdotool or xclip is missing), so it runs as one CTest test with its own main()
# instead of the offscreen one.
add_executable(test_ui_hotkeys ui/hotkeys_test.cpp)
target_link_libraries(test_ui_hotkeys PRIVATE zelvor_testsupport PkgConfig::XCB)
target_compile_options(test_ui_hotkeys PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/support/gtest_qt.h)
add_test(NAME ui_hotkeys COMMAND test_ui_hotkeys)
set_tests_properties(ui_hotkeys PROPERTIES TIMEOUT 120)

# Windows on a 1366x768 screen at 100 % and 125 % scaling: the program sets up its own offscreen
# screen of that size, so it has its own main() and runs whole once per scale.
add_executable(test_ui_windowfit ui/windowfit_test.cpp)
target_link_libraries(test_ui_windowfit PRIVATE zelvor_testsupport)
target_compile_options(test_ui_windowfit PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/support/gtest_qt.h)
foreach(scale 1 1.25)
  add_test(NAME ui_windowfit_scale_${scale} COMMAND test_ui_windowfit)
  set_tests_properties(ui_windowfit_scale_${scale} PROPERTIES ENVIRONMENT QT_SCALE_FACTOR=${scale} TIMEOUT 120)
endforeach()

# Pictures of every window and page for a person to check (scripts/window-shots); not a test.
add_executable(window_shots ui/window_shots.cpp)
target_link_libraries(window_shots PRIVATE zelvor_app zelvor_ui)
