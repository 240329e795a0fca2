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
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                        QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000))
            return;
        QByteArray out;
        for (int i = 0; i < 200 && !out.contains('\n') && m_server.state() == QProcess::Running; ++i) {
            m_server.waitForReadyRead(100);
            out += m_server.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok) {
            display = QStringLiteral(":%1").arg(number);
            for (int i = 0; i < 100; ++i) {
                if (m_server.state() == QProcess::Running && run(QStringLiteral("xdpyinfo"), {}) == 0)
                    return;
                QThread::msleep(50);
            }
        }
        display.clear();
        m_server.kill();
        m_server.waitForFinished();
    }
    ~XSession()
    {
        for (QProcess* p : {&m_windowManager, &m_server}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished();
        }
    }
    bool ok() const { return !display.isEmpty(); }

    // A window manager on the display (openbox), for checks of what a framed window looks like.
    // True once it manages the screen: it has set the root window's supporting-window property.
    bool startWindowManager()
    {
        m_windowManager.setProcessEnvironment(environment());
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QByteArray out;
            if (run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                    &out) == 0 &&
                out.contains("window id"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    // The outer rectangle of a top-level window: its window manager's frame when it has one.
    QRect frameOf(const QString& windowId) const
    {
        QByteArray tree;
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId, QStringLiteral("-tree")}, &tree);
        const QRegularExpression parentRe(QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
        const QRegularExpression rootRe(QStringLiteral("Root window id: (0x[0-9a-f]+)"));
        const QString parent = parentRe.match(QString::fromLatin1(tree)).captured(1);
        const QString root = rootRe.match(QString::fromLatin1(tree)).captured(1);
        return geometry(parent.isEmpty() || parent == root ? windowId : parent);
    }
    QRect geometry(const QString& windowId) const
    {
        QByteArray out;
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId}, &out);
        const auto field = [&out](const char* name) {
            const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
            return re.match(QString::fromLatin1(out)).captured(1).toInt();
        };
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        if (!p.waitForFinished(20000))
            return -1;
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitCode();
    }

    void click(QPoint global, int button = 1) const
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
        QThread::msleep(60);
        run(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::number(button)});
    }
    void doubleClick(QPoint global) const
    {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
        QThread::msleep(60);
        run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    }
    void type(const QString& text) const
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }
    void key(const QString& key) const { run(QStringLiteral("xdotool"), {QStringLiteral("key"), key}); }

    QImage screenshot(const QString& path) const
    {
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
        return QImage(path);
    }

    QString display;

private:
    QProcess m_server;
    QProcess m_windowManager;
};
