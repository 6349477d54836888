target_sources(zelvor_core PRIVATE
  app/appcontext.h app/appcontext.cpp
  app/main_controls.h app/main_controls.cpp
  app/startup.h app/startup.cpp
  app/jobs.cpp)
