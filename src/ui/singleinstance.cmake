# The lock and the local socket that keep one program per user and data root.
target_sources(zelvor_ui PRIVATE ui/singleinstance.h ui/singleinstance.cpp)
target_link_libraries(zelvor_ui PUBLIC Qt6::Network)
