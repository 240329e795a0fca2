tessaly_add_test(tst_cipher SOURCES tst_cipher.cpp uerrorof.h LIBS tessaly_core)
