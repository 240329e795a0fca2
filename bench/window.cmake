# The main window against the gateway: how long a list request that waits keeps the UI thread from
# its events.
tessaly_add_bench(bench_window SOURCES bench_window.cpp benchapp.h probeclock.h LIBS tessaly_app Qt6::Test)
