tessaly_add_bench(bench_thumbnails SOURCES bench_thumbnails.cpp LIBS tessaly_core PkgConfig::HTTPLIB)
