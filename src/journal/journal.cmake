# Every step can come back: the operation journal, its undo and the history of runs with its buttons.
target_sources(zelvor_core PRIVATE
  journal/journal.h journal/journal.cpp
  journal/history.h journal/history.cpp journal/history_tool.cpp)
