target_sources(zelvor_core PRIVATE
  ai/ordered_requests.h ai/retry.h ai/retry.cpp ai/text_provider.h ai/text_provider.cpp)
