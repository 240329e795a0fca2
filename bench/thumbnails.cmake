tessaly_add_bench(bench_thumbnails SOURCES bench_thumbnails.cpp ubenchapp.h LIBS tessaly_core)
