tessaly_add_test(tst_panels SOURCES tst_panels.cpp appfixture.h LIBS tessaly_app)
