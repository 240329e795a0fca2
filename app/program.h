#pragma once
#include "app/appservices.h"
#include "app/mainwindow.h"

class QApplication;
class QCoreApplication;
class QString;

// The program on one app folder: its services, and the window on them. The services are made first
// and go last: the window is torn down before anything it shows.
class Program {
public:
    // Throws TessalyError when the app folder cannot be read (see AppServices); nothing is left
    // behind then.
    explicit Program(const AppFolders& folders, MainWindowHooks hooks = MainWindowHooks::desktop());
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    AppServices& services() { return m_services; }
    MainWindow& window() { return m_window; }

private:
    AppServices m_services;
    MainWindow m_window;
};

// Installs Qt's own Chinese texts (qtbase_zh_CN in folder, Qt's translations folder for the program);
// false, and nothing installed, when the folder has none.
bool loadQtTranslations(QCoreApplication& app, const QString& folder);

// Dresses the application's widgets with the skin's style sheet, on the application's style with its tool bar
// extension arrows read as the pictures they are.
void applySkinStyle(QApplication& app);

// The program: the application, the window, the event loop. Returns the exit status.
int runTessaly(int argc, char** argv);
