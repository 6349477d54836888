# What differs between systems, behind small interfaces: external programs, the cores a job may use,
# system-wide hotkeys, libraries loaded on first use.
target_sources(zelvor_core PRIVATE
  platform/process.h platform/process.cpp
  platform/cores.h platform/cores.cpp
  platform/hotkeys.h platform/hotkeys.cpp
  platform/lazy_library.h)
if(WIN32)
  target_sources(zelvor_core PRIVATE platform/hotkeys_win.cpp)
  target_link_libraries(zelvor_core PRIVATE user32)
elseif(XCB_FOUND)
  target_sources(zelvor_core PRIVATE platform/hotkeys_x11.cpp)
  target_compile_definitions(zelvor_core PRIVATE ZELVOR_HAVE_XCB)
  target_link_libraries(zelvor_core PRIVATE PkgConfig::XCB)
endif()
