tessaly_add_test(tst_appfolder SOURCES tst_appfolder.cpp LIBS tessaly_core)
add_dependencies(tst_appfolder tessaly-cli)
