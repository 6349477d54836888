# Files: listing, natural order, file-name rules, moves that never overwrite, a job's material folder, the trash.
target_sources(zelvor_core PRIVATE
  files/files.h files/files.cpp
  files/material.h files/material.cpp
  files/trash.h files/trash.cpp)
