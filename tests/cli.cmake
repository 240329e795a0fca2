tessaly_add_test(tst_cli SOURCES tst_cli.cpp gatewayprocess.h testsigner.h LIBS tessaly_core)
add_dependencies(tst_cli tessaly-cli tessaly-gateway)
