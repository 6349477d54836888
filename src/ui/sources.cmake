target_sources(zelvor_ui PRIVATE
  ui/builders.h ui/builders.cpp
  ui/pagebuilder.h ui/pagebuilder.cpp
  ui/formbinding.h ui/formbinding.cpp
  ui/logview.h ui/logview.cpp
  ui/dialogs.h ui/dialogs.cpp
  ui/windowbuttons.h ui/windowbuttons.cpp
  ui/windowhost.h ui/windowhost.cpp
  ui/windowplace.h ui/windowplace.cpp
  ui/mainwindow.h ui/mainwindow.cpp)
target_sources(zelvor_ui PRIVATE ui/translations.h ui/translations.cpp)
target_sources(zelvor_ui PRIVATE ui/pathdrop.h ui/pathdrop.cpp)
