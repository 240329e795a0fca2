tessaly_add_test(tst_itemtree SOURCES tst_itemtree.cpp uappfixture.h LIBS tessaly_views)
tessaly_add_test(tst_preview SOURCES tst_preview.cpp uappfixture.h LIBS tessaly_views)
tessaly_add_test(tst_lefttree SOURCES tst_lefttree.cpp uappfixture.h LIBS tessaly_views)
tessaly_add_test(tst_picbutton SOURCES tst_picbutton.cpp LIBS tessaly_views)
