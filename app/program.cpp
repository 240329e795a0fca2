#include "app/program.h"

#include "app/guardedapplication.h"
#include "app/mainwindow.h"
#include "app/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program by its normal path, so the tear-down still runs: workers
// stopped, the flag file written, the cache cleared when it is switched off.
void quitOnSignals(QObject* owner)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

void applySkinStyle(QApplication& app)
{
    Q_INIT_RESOURCE(resources); // the resources live in a static library
    QFile skin(QStringLiteral(":/tessaly/skin.qss"));
    if (skin.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(skin.readAll()));
}

int runTessaly(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaly"));
    // The caption is the window's own text; the program's name goes to the desktop entry and boxes.
    QApplication::setApplicationDisplayName(QString());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tessaly/tessaly.png")));
    applySkinStyle(app);

    QStringList args = app.arguments();
    QString appDir = QCoreApplication::applicationDirPath();
    const qsizetype at = args.indexOf(QStringLiteral("--app-dir"));
    if (at >= 0 && at + 1 < args.size())
        appDir = args[at + 1];
    appDir = QDir(appDir).absolutePath() + u'/';

    // Declared before the window, so the folder stays claimed until the window's tear-down is over.
    SingleInstance instance(appDir);
    switch (instance.claim()) {
    case SingleInstance::Claim::Taken:
        break;
    case SingleInstance::Claim::HandedOn:
        return 0;
    case SingleInstance::Claim::Refused:
        GuardedApplication::showError(QStringLiteral("另一个程序正在使用这个文件夹：") + instance.lockPath());
        return 1;
    }

    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>(appDir);
    } catch (const std::exception& e) {
        // The program cannot run without its archive and store: say why and stop.
        GuardedApplication::showError(QString::fromUtf8(e.what()));
        return 2;
    }
    QObject::connect(&instance, &SingleInstance::raiseRequested, window.get(), &MainWindow::restoreFromTray);
    quitOnSignals(&app);
    window->show();
    const int rc = app.exec();
    window.reset();
    return rc;
}
