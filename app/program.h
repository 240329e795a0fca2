#pragma once

class QApplication;
class QCoreApplication;
class QString;

// Installs Qt's own Chinese texts (qtbase_zh_CN in folder, Qt's translations folder for the program);
// false, and nothing installed, when the folder has none.
bool loadQtTranslations(QCoreApplication& app, const QString& folder);

// Dresses the application's widgets with the skin's style sheet.
void applySkinStyle(QApplication& app);

// The program: the application, the window, the event loop. Returns the exit status.
int runTessaly(int argc, char** argv);
