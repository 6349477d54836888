# Text: replacing and extracting, GB18030, the regex dialect, JSON documents.
target_sources(zelvor_core PRIVATE
  textkit/text.h textkit/text.cpp
  textkit/regex.h textkit/regex.cpp
  textkit/json.h textkit/json.cpp)
