zelvor_test(test_journal journal/journal_test.cpp journal/preview_test.cpp)
