target_sources(zelvor_core PRIVATE
  lookups/lookups.h lookups/lookups.cpp lookups/lookups_tool.cpp)
