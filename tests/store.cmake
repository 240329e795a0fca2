tessaly_add_test(tst_store SOURCES tst_store.cpp appfixture.h errorof.h LIBS tessaly_core)
tessaly_add_test(tst_signing SOURCES tst_signing.cpp appfixture.h LIBS tessaly_core)
tessaly_add_test(tst_readers SOURCES tst_readers.cpp LIBS tessaly_core)
