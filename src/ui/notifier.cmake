target_sources(zelvor_ui PRIVATE ui/desktopnotifier.h ui/desktopnotifier.cpp)
target_link_libraries(zelvor_ui PUBLIC Qt6::DBus)
