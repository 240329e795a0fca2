# The platform layer: both dialects through one interface, and the client that runs requests off the
# asking thread, against a gateway started on a free port.
tessaly_add_test(tst_platformclient SOURCES tst_platformclient.cpp gatewayprocess.h LIBS tessaly_core)
add_dependencies(tst_platformclient tessaly-gateway)
