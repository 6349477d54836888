target_sources(zelvor_core PRIVATE
  services/dns.h services/dns.cpp)
