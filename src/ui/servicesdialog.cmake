target_sources(zelvor_ui PRIVATE
  ui/servicesdialog.h ui/servicesdialog.cpp)
