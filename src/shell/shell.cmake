target_sources(zelvor_core PRIVATE
  shell/appcontext.h shell/appcontext.cpp
  shell/startup.h shell/startup.cpp
  shell/form.h shell/form.cpp
  shell/runlog.h shell/runlog.cpp
  shell/job.h shell/job.cpp
  shell/jobsummary.h shell/jobsummary.cpp
  shell/jobprogress.h shell/jobprogress.cpp
  shell/jobhost.h shell/windowservices.h
  shell/jobregistry.h shell/jobregistry.cpp
  shell/settingkeys.h shell/settingkeys.cpp
  shell/serviceconfig.h shell/serviceconfig.cpp
  shell/settings.h shell/settings.cpp
  shell/statefile.h shell/statefile.cpp shell/utf8.h
  shell/preview.h shell/preview.cpp
  shell/control_rows.h shell/tool.h shell/windows.h)
