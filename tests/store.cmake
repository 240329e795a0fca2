tessaly_add_test(tst_store SOURCES tst_store.cpp uappfixture.h uerrorof.h LIBS tessaly_core)
tessaly_add_test(tst_signing SOURCES tst_signing.cpp uappfixture.h LIBS tessaly_core)
tessaly_add_test(tst_readers SOURCES tst_readers.cpp LIBS tessaly_core)
