/*
 * Starts an X server for the lifetime of the object and runs each helper tool as a short child
 * process pointed at it. The constructor settles Display, which Environment passes on to Run, and
 * the input and screenshot helpers all go through Run. Check Ok() before using any of them; a
 * program under test needs Environment() to appear on this display.
 */
#pragma once
// A virtual X display for end-to-end tests: Xvfb on a free display number, with helpers to drive the
// real program as a person would (xdotool) and to look at what it shows (screenshots).
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

class TXSession {
public:
    TXSession()
    {
        for (int n = 91; n < 140; ++n) {
            // A socket or a lock file marks the number as taken, so either one is enough to skip
            // it.
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            Display = QStringLiteral(":%1").arg(n);
            Server.start(QStringLiteral("Xvfb"), {Display, QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!Server.waitForStarted(5000))
                continue;
            // A started process may not accept clients yet, so xdpyinfo is tried up to 100 times
            // with 50 ms pauses. Returning here keeps Display set.
            for (int i = 0; i < 100; ++i) {
                if (Run(QStringLiteral("xdpyinfo"), {}) == 0)
                    return;
                QThread::msleep(50);
            }
            // The same QProcess is started again for the next number, so it must have ended first.
            Server.kill();
            Server.waitForFinished();
        }
        Display.clear();
    }
    ~TXSession()
    {
        if (Server.state() != QProcess::NotRunning) {
            Server.terminate();
            if (!Server.waitForFinished(3000))
                Server.kill();
            Server.waitForFinished();
        }
    }
    bool Ok() const { return !Display.isEmpty(); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), Display);
        // An inherited platform choice such as offscreen would keep a Qt program off this display.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    int Run(const QString& program, const QStringList& args, QByteArray* out = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(program, args);
        // Gives -1 both when the program cannot start and when it runs past 20 seconds; out is
        // then left untouched.
        if (!p.waitForFinished(20000))
            return -1;
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitCode();
    }

    void Click(QPoint global, int button = 1) const
    {
        Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
        QThread::msleep(60);
        Run(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::number(button)});
    }
    void DoubleClick(QPoint global) const
    {
        Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
        QThread::msleep(60);
        // One xdotool call sends both clicks 80 ms apart, so process start-up time does not
        // stretch the gap.
        Run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    }
    void Type(const QString& text) const
    {
        Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }
    void Key(const QString& key) const { Run(QStringLiteral("xdotool"), {QStringLiteral("key"), key}); }

    QImage Screenshot(const QString& path) const
    {
        Run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
        return QImage(path);
    }

    // In the form ":91"; empty when no server came up.
    QString Display;

private:
    QProcess Server;
};
