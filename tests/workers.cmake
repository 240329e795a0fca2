tessaly_add_test(tst_workers SOURCES tst_workers.cpp appfixture.h foldersnapshot.h LIBS tessaly_core PkgConfig::HTTPLIB)
