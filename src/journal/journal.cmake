# Every step can come back: the operation journal (written before each step, read back by undo), the
# runs' history and the undo buttons beside the quick window's log.
target_sources(zelvor_core PRIVATE
  journal/journal.h journal/journal.cpp
  journal/store.h journal/store.cpp
  journal/writer.h journal/writer.cpp
  journal/plan.h journal/plan.cpp
  journal/preview.h journal/preview.cpp
  journal/reader.h journal/reader.cpp
  journal/undo.h journal/undo.cpp
  journal/prune.h journal/prune.cpp
  journal/history.h journal/history.cpp journal/history_tool.cpp)
