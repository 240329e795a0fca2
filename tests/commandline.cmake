# The program's command line: help, version and mistakes, answered without a display.
tessaly_add_test(tst_commandline SOURCES tst_commandline.cpp LIBS tessaly_flags Qt6::Core)
target_compile_definitions(tst_commandline PRIVATE TESSALY_VERSION="${PROJECT_VERSION}")
add_dependencies(tst_commandline tessaly)
