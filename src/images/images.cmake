target_sources(zelvor_core PRIVATE
  features/covers.h features/covers.cpp
  features/imageloop.h features/imageloop.cpp)
