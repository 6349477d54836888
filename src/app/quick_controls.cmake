target_sources(zelvor_app PRIVATE
  app/control_rows.h
  app/quick_controls.h app/quick_controls.cpp)
