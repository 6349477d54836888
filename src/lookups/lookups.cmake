target_sources(zelvor_core PRIVATE
  lookups/dns.h lookups/dns.cpp
  lookups/lookups.h lookups/lookups.cpp lookups/lookups_tool.cpp)
