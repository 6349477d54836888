target_sources(zelvor_app PRIVATE
  app/main_controls.h app/main_controls.cpp
  app/quick_controls.h app/quick_controls.cpp
  app/jobs.h app/jobs.cpp
  app/job_controls.h app/job_controls.cpp
  app/cli_host.h app/cli_host.cpp
  app/cli_commands.h app/cli_commands.cpp)
