/*
 * Catches a TessalyError or std::exception that leaves an event handler and reports it, so the
 * event loop goes on.
 */
#include "app/uguard.h"

#include "store/uerrors.h"

#include <QMessageBox>

std::function<void(const QString&)> TGuardedApplication::ErrorSink;

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TGuardedApplication::ShowError(const QString& message)
{
    // A sink that is set replaces the message box, which would wait for the user.
    if (ErrorSink)
        ErrorSink(message);
    else
        QMessageBox::critical(nullptr, QStringLiteral("Tessaly淘宝购物平台"), message);
}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const TessalyError& e) {
        ShowError(e.message());
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
    // An event whose handler threw counts as not handled.
    return false;
}
