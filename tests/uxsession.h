#pragma once
// A virtual X display for end-to-end tests: Xvfb on a display number it finds free, with helpers to drive the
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
        // Xvfb picks a free display itself and reports its number once it accepts clients: taking a
        // number that merely looked free could race another test's server for the same display.
        // Without -noreset the server resets whenever its last client leaves (every xdotool call
        // while the program is not running), and a program connecting then is refused.
        Server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                      QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!Server.waitForStarted(5000))
            return;
        QByteArray out;
        for (int i = 0; i < 200 && !out.contains('\n') && Server.state() == QProcess::Running; ++i) {
            Server.waitForReadyRead(100);
            out += Server.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok) {
            Display = QStringLiteral(":%1").arg(number);
            for (int i = 0; i < 100; ++i) {
                if (Server.state() == QProcess::Running && Run(QStringLiteral("xdpyinfo"), {}) == 0)
                    return;
                QThread::msleep(50);
            }
        }
        Display.clear();
        Server.kill();
        Server.waitForFinished();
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
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    int Run(const QString& program, const QStringList& args, QByteArray* out = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(program, args);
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

    QString Display;

private:
    QProcess Server;
};
