target_sources(zelvor_ui PRIVATE
  ui/builders.h ui/builders.cpp
  ui/pagebuilder.h ui/pagebuilder.cpp
  ui/formbinding.h ui/formbinding.cpp
  ui/logview.h ui/logview.cpp
  ui/dialogs.h ui/dialogs.cpp
  ui/windowbuttons.h ui/windowbuttons.cpp
  ui/previewdialog.h ui/previewdialog.cpp
  ui/windowhost.h ui/windowhost.cpp
  ui/windowplace.h ui/windowplace.cpp
  ui/mainwindow.h ui/mainwindow.cpp
  ui/quickwindow.h ui/quickwindow.cpp
  ui/downloadwindow.h ui/downloadwindow.cpp
  ui/secretstore.h ui/secretstore.cpp
  ui/servicesdialog.h ui/servicesdialog.cpp
  ui/desktopnotifier.h ui/desktopnotifier.cpp
  ui/translations.h ui/translations.cpp
  ui/pathdrop.h ui/pathdrop.cpp
  ui/singleinstance.h ui/singleinstance.cpp)
# Desktop notifications go over the session bus; one program per user and data root is kept by a lock
# and a local socket.
target_link_libraries(zelvor_ui PUBLIC Qt6::DBus Qt6::Network)
