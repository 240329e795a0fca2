# tessaly-gateway and the document loader, tested against a gateway started on a free port.
tessaly_add_test(tst_gateway SOURCES tst_gateway.cpp ugatewayprocess.h utestsigner.h
                 LIBS tessaly_flags Qt6::Gui PkgConfig::PUGIXML)
add_dependencies(tst_gateway tessaly-gateway)

tessaly_add_test(tst_docloader SOURCES tst_docloader.cpp ugatewayprocess.h utestsigner.h LIBS tessaly_core)
add_dependencies(tst_docloader tessaly-gateway)
