target_sources(zelvor_app PRIVATE
  app/control_rows.h
  app/main_controls.h app/main_controls.cpp
  app/quick_controls.h app/quick_controls.cpp
  app/jobs.h app/jobs.cpp)
