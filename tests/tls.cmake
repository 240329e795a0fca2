# The client core against tessaly-gateway over HTTPS, with certificates made for the test.
tessaly_add_test(tst_tls SOURCES tst_tls.cpp gatewayprocess.h testsigner.h tlsauthority.h LIBS tessaly_core)
add_dependencies(tst_tls tessaly-gateway)
