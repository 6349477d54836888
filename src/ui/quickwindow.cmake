target_sources(zelvor_ui PRIVATE
  ui/quickwindow.h ui/quickwindow.cpp)
