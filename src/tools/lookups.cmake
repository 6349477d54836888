target_sources(zelvor_core PRIVATE
  tools/chat.h tools/chat.cpp
  tools/similarity.h tools/similarity.cpp)
