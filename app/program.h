#pragma once

class QApplication;

// Dresses the application's widgets with the skin's style sheet.
void applySkinStyle(QApplication& app);

// The program: the application, the window, the event loop. Returns the exit status.
int runTessaly(int argc, char** argv);
