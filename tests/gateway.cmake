# tessaly-gateway and the document loader, tested against a gateway started on a free port.
tessaly_add_test(tst_gateway SOURCES tst_gateway.cpp gatewayprocess.h testsigner.h
                 LIBS tessaly_flags Qt6::Gui PkgConfig::PUGIXML)
add_dependencies(tst_gateway tessaly-gateway tessaly-cli)

tessaly_add_test(tst_documentloader SOURCES tst_documentloader.cpp gatewayprocess.h testsigner.h LIBS tessaly_core)
add_dependencies(tst_documentloader tessaly-gateway)
