# tessaly-gateway and the program's HTTP client, tested against a gateway started on a free port.
tessaly_add_test(tst_gateway SOURCES tst_gateway.cpp gatewayprocess.h testsigner.h
                 LIBS tessaly_flags Qt6::Gui PkgConfig::PUGIXML)
add_dependencies(tst_gateway tessaly-gateway tessaly-cli)

tessaly_add_test(tst_httpclient SOURCES tst_httpclient.cpp gatewayprocess.h testsigner.h LIBS tessaly_core)
add_dependencies(tst_httpclient tessaly-gateway)
