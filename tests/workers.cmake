tessaly_add_test(tst_workers SOURCES tst_workers.cpp LIBS tessaly_core PkgConfig::HTTPLIB)
