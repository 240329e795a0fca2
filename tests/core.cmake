tessaly_add_test(tst_settings SOURCES tst_settings.cpp appfixture.h errorof.h LIBS tessaly_core)
tessaly_add_test(tst_favorites SOURCES tst_favorites.cpp appfixture.h errorof.h LIBS tessaly_core)
tessaly_add_test(tst_signing SOURCES tst_signing.cpp appfixture.h LIBS tessaly_core)
tessaly_add_test(tst_readers SOURCES tst_readers.cpp LIBS tessaly_core)
