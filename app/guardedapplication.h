#pragma once
#include <QApplication>
#include <QMessageBox>

#include <functional>

// No exception crosses the event loop: an error raised by a handler is shown in one critical message
// box, as the toolkit's default error box did, and the program goes on.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Where caught errors go; tests record them instead of opening a box.
    static std::function<void(const QString& message)> errorSink;
    static void showError(const QString& message);
    // A modal message box with one button, wide enough for its title to show whole in the window
    // manager's frame.
    static void showMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text);
};
