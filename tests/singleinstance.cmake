# The real program started twice under Xvfb: on one app folder, on two, and after a crash.
tessaly_add_test(tst_singleinstance SOURCES tst_singleinstance.cpp e2erun.h xsession.h gatewayprocess.h
                 LIBS tessaly_flags Qt6::Gui Qt6::Sql Qt6::Network)
add_dependencies(tst_singleinstance tessaly tessaly-cli tessaly-gateway)
set_tests_properties(tst_singleinstance PROPERTIES RUN_SERIAL TRUE)
