target_sources(zelvor_core PRIVATE
  ai/ordered_requests.h ai/retry.h ai/retry.cpp ai/text_provider.h ai/text_provider.cpp
  ai/image_provider.h ai/image_provider.cpp
  ai/similarity.h ai/similarity.cpp
  ai/service_check.h ai/service_check.cpp ai/vision_probe.cpp)
