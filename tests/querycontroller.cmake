tessaly_add_test(tst_querycontroller SOURCES tst_querycontroller.cpp appfixture.h gatewayprocess.h tlsauthority.h LIBS tessaly_app)
add_dependencies(tst_querycontroller tessaly-gateway)
