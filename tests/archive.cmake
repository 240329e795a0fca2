tessaly_add_test(tst_archive SOURCES tst_archive.cpp LIBS tessaly_core)
