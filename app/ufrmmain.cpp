/*
 * Creates the application before its window and returns the event loop's exit code.
 */
#include "app/ufrmmain.h"

#include <QApplication>

int RunTessaly(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Tessaly淘宝购物平台"));
    QMainWindow w;
    w.show();
    return app.exec();
}
