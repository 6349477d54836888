zelvor_test(test_journal journal/journal_test.cpp)
