# A full disk made for real: the test enters a user and mount namespace of its own and fills a small
# tmpfs mounted there (no root needed).
tessaly_add_test(tst_fulldisk SOURCES tst_fulldisk.cpp appfixture.h LIBS tessaly_app)
