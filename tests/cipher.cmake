tessaly_add_test(tst_cipher SOURCES tst_cipher.cpp errorof.h LIBS tessaly_core)
