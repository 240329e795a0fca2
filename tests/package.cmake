# The Debian package: built by cpack from this build, read with dpkg-deb, unpacked read-only and the
# client started from it under Xvfb against tessaly-gateway.
tessaly_add_test(tst_package SOURCES tst_package.cpp e2erun.h xsession.h gatewayprocess.h
                 LIBS tessaly_flags Qt6::Gui Qt6::Sql)
add_dependencies(tst_package tessaly tessaly-cli tessaly-gateway)
target_compile_definitions(tst_package PRIVATE TESSALY_CPACK="${CMAKE_CPACK_COMMAND}"
                           TESSALY_PACKAGE_APP="${TESSALY_PACKAGE_APP}")
