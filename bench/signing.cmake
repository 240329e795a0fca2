tessaly_add_bench(bench_signing SOURCES bench_signing.cpp ubenchapp.h LIBS tessaly_core)
