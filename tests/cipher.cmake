tessaly_add_test(tst_cipher SOURCES tst_cipher.cpp LIBS tessaly_core)
