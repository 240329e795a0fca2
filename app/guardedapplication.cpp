#include "app/guardedapplication.h"

#include "store/errors.h"

#include <QMessageBox>

std::function<void(const QString&)> GuardedApplication::ErrorSink;

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void GuardedApplication::ShowError(const QString& message)
{
    if (ErrorSink)
        ErrorSink(message);
    else
        QMessageBox::critical(nullptr, QStringLiteral("Tessaly淘宝购物平台"), message);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const TessalyError& e) {
        ShowError(e.message());
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
    return false;
}
