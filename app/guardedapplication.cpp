#include "app/guardedapplication.h"

#include "store/errors.h"

#include <QMessageBox>

std::function<void(const QString&)> GuardedApplication::errorSink;

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void GuardedApplication::showError(const QString& message)
{
    if (errorSink)
        errorSink(message);
    else
        QMessageBox::critical(nullptr, QStringLiteral("Tessaly淘宝购物平台"), message);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const TessalyError& e) {
        showError(e.message());
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
    return false;
}
