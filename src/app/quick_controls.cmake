target_sources(zelvor_app PRIVATE
  app/quick_controls.h app/quick_controls.cpp)
