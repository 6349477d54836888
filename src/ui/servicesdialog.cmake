target_sources(zelvor_ui PRIVATE
  ui/secretstore.h ui/secretstore.cpp
  ui/servicesdialog.h ui/servicesdialog.cpp)
