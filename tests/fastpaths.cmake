# The shortcuts taken for speed (bench/) against the long way.
tessaly_add_test(tst_fastpaths SOURCES tst_fastpaths.cpp appfixture.h LIBS tessaly_core)
