/*
 * Declares the call that runs the application and returns its exit code.
 */
#pragma once
#include <QMainWindow>

int RunTessaly(int argc, char** argv);
