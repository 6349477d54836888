target_sources(zelvor_ui PRIVATE
  ui/builders.h ui/builders.cpp
  ui/formbinding.h ui/formbinding.cpp
  ui/logview.h ui/logview.cpp
  ui/dialogs.h ui/dialogs.cpp
  ui/windowbuttons.h ui/windowbuttons.cpp
  ui/windowhost.h ui/windowhost.cpp
  ui/mainwindow.h ui/mainwindow.cpp)
