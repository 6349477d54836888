target_sources(zelvor_core PRIVATE
  materials/name_tools.h materials/name_tools.cpp materials/name_tools_tool.cpp
  materials/symbols.h materials/symbols.cpp
  materials/sorting.h materials/sorting.cpp materials/sorting_tool.cpp
  materials/quick_copy.h materials/quick_copy.cpp materials/quick_copy_tool.cpp)
