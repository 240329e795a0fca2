tessaly_add_bench(bench_signing SOURCES bench_signing.cpp benchapp.h LIBS tessaly_core)
