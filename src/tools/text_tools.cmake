target_sources(zelvor_core PRIVATE
  tools/html_cost.h tools/html_cost.cpp
  tools/html_text.h tools/html_text.cpp)
