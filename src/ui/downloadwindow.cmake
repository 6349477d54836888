target_sources(zelvor_ui PRIVATE
  ui/downloadwindow.h ui/downloadwindow.cpp)
