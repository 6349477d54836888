# Starts its own dbus-daemon (package dbus-daemon) for a private session bus.
zelvor_test(test_ui_notifier ui/notifier_test.cpp)
