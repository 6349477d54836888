target_sources(zelvor_core PRIVATE
  rename/rename.h rename/rename.cpp rename/rename_tool.cpp
  rename/rename_plan.h rename/rename_plan.cpp
  rename/rename_record.h rename/rename_record.cpp
  rename/vision.h rename/vision.cpp)
