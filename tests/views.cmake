tessaly_add_test(tst_itemlist SOURCES tst_itemlist.cpp appfixture.h LIBS tessaly_views)
tessaly_add_test(tst_previewwindow SOURCES tst_previewwindow.cpp appfixture.h LIBS tessaly_views)
tessaly_add_test(tst_categorytree SOURCES tst_categorytree.cpp appfixture.h LIBS tessaly_views)
tessaly_add_test(tst_picturebutton SOURCES tst_picturebutton.cpp LIBS tessaly_views)
