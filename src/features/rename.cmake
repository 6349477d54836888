target_sources(zelvor_core PRIVATE
  features/rename.h features/rename.cpp
  features/rename_plan.h features/rename_plan.cpp
  features/rename_record.h features/rename_record.cpp)
