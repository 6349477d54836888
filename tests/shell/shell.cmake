zelvor_test(test_shell shell/runlog_test.cpp shell/job_test.cpp shell/form_test.cpp shell/settings_test.cpp
  shell/settingkeys_test.cpp shell/statefile_test.cpp shell/jobsummary_test.cpp shell/jobprogress_test.cpp
  shell/preview_test.cpp)
