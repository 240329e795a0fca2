#include "app/ufrmmain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    return RunTessaly(argc, argv);
}
