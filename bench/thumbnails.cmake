tessaly_add_bench(bench_thumbnails SOURCES bench_thumbnails.cpp benchapp.h LIBS tessaly_core PkgConfig::CURL)
