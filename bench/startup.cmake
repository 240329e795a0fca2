# Start-up and memory: the driver starts the two probes as processes.
add_executable(probe_client probe_client.cpp probeclock.h)
target_link_libraries(probe_client PRIVATE tessaly_app)
add_executable(probe_window probe_window.cpp probeclock.h)
target_link_libraries(probe_window PRIVATE tessaly_flags Qt6::Widgets)
tessaly_add_bench(bench_startup SOURCES bench_startup.cpp benchapp.h probeclock.h LIBS tessaly_core PkgConfig::CURL)
add_dependencies(bench_startup probe_client probe_window)
