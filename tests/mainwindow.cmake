tessaly_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp gatewayprocess.h LIBS tessaly_app)
add_dependencies(tst_mainwindow tessaly-cli tessaly-gateway)
