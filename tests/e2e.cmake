# The real program under Xvfb against tessaly-gateway, driven with xdotool. The client itself runs on
# the virtual display (its environment drops QT_QPA_PLATFORM); the test process needs no display.
tessaly_add_test(tst_e2e SOURCES tst_e2e.cpp e2erun.h xsession.h gatewayprocess.h tlsauthority.h
                 LIBS tessaly_flags Qt6::Gui Qt6::Sql)
add_dependencies(tst_e2e tessaly tessaly-cli tessaly-gateway)
# Alone: a window manager and xdotool race a loaded machine (the window is framed, the pointer moved
# and the keys typed while other suites keep both cores busy).
set_tests_properties(tst_e2e PROPERTIES RUN_SERIAL TRUE)
