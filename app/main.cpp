/*
 * Hands control to runTessaly, whose result becomes the exit code.
 */
#include "app/program.h"

#include <QApplication>

int main(int argc, char** argv)
{
    return runTessaly(argc, argv);
}
