# Start-up and memory: the driver starts the two probes as processes.
add_executable(probe_client probe_client.cpp probeclock.h)
target_link_libraries(probe_client PRIVATE tessaly_app)
add_executable(probe_window probe_window.cpp probeclock.h)
target_link_libraries(probe_window PRIVATE tessaly_flags Qt6::Widgets)
# The baseline that does the client's work before its first list, with nothing of the client but the
# choice of the rows' font.
add_executable(probe_listing probe_listing.cpp probeclock.h ${CMAKE_SOURCE_DIR}/views/viewfont.cpp)
target_link_libraries(probe_listing PRIVATE tessaly_flags Qt6::Widgets Qt6::Network)
tessaly_add_bench(bench_startup SOURCES bench_startup.cpp benchapp.h probeclock.h LIBS tessaly_core PkgConfig::CURL)
add_dependencies(bench_startup probe_client probe_window probe_listing)
