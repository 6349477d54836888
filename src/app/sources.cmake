target_sources(zelvor_app PRIVATE
  app/main_controls.h app/main_controls.cpp
  app/jobs.h app/jobs.cpp)
