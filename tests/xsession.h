#pragma once
// A virtual X display for end-to-end tests: Xvfb on a display number it finds free, with helpers to drive the
// real program as a person would (xdotool) and to look at what it shows (screenshots).
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

class XSession {
public:
    XSession()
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
    ~XSession()
    {
        for (QProcess* p : {&WindowManager, &Server}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished();
        }
    }
    bool Ok() const { return !Display.isEmpty(); }

    // A window manager on the display (openbox), for checks of what a framed window looks like.
    // True once it manages the screen: it has set the root window's supporting-window property.
    bool startWindowManager()
    {
        WindowManager.setProcessEnvironment(Environment());
        WindowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!WindowManager.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QByteArray out;
            if (Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &out) == 0
                && out.contains("window id"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    // The outer rectangle of a top-level window: its window manager's frame when it has one.
    QRect frameOf(const QString& windowId) const
    {
        QByteArray tree;
        Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId, QStringLiteral("-tree")}, &tree);
        const QRegularExpression parentRe(QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
        const QRegularExpression rootRe(QStringLiteral("Root window id: (0x[0-9a-f]+)"));
        const QString parent = parentRe.match(QString::fromLatin1(tree)).captured(1);
        const QString root = rootRe.match(QString::fromLatin1(tree)).captured(1);
        return Geometry(parent.isEmpty() || parent == root ? windowId : parent);
    }
    QRect Geometry(const QString& windowId) const
    {
        QByteArray out;
        Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId}, &out);
        const auto field = [&out](const char* name) {
            const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
            return re.match(QString::fromLatin1(out)).captured(1).toInt();
        };
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    }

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

    QImage screenshot(const QString& path) const
    {
        Run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
        return QImage(path);
    }

    QString Display;

private:
    QProcess Server;
    QProcess WindowManager;
};
