pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
tessaly_add_bench(bench_listing SOURCES bench_listing.cpp benchapp.h LIBS tessaly_views PkgConfig::SQLITE3)
