zelvor_test(test_media media/frames_test.cpp media/probe_test.cpp media/luma_test.cpp media/imagecheck_test.cpp)
# The programs' start-up (what the dynamic linker maps) is checked on the programs themselves.
zelvor_test(test_startup_libraries media/startup_libraries_test.cpp)
add_dependencies(test_startup_libraries zelvor zelvor-cli zelvor_frames)
