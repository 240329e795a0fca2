tessaly_add_test(tst_cli SOURCES tst_cli.cpp ugatewayprocess.h utestsigner.h LIBS tessaly_core)
add_dependencies(tst_cli tessaly-cli tessaly-gateway)
