#pragma once
#include "store/records.h"
#include "thumbnails/thumbnailcache.h"
#include <algorithm>
// One end-to-end run of the real program: a virtual display, a gateway on a free port, an app folder
// made by tessaly-cli for that gateway, and the tessaly client started on the display, driven with
// xdotool and watched through screenshots, the gateway's request log and the files it writes.
#include "gatewayprocess.h"
#include "xsession.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <functional>

namespace tessaly::e2e {

inline constexpr int kRowHeight = 84;   // item rows
inline constexpr int kCategoryRow = 24; // category tree rows
inline const QString kCaption = QStringLiteral("Tessaly E2E");
inline const QString kHomeKeyword = QStringLiteral("连衣裙");
// The title every message box of the page guards gets: the application's display name alone.
inline const QString kPageBoxTitle = QStringLiteral("^Tessaly淘宝购物平台$");
inline const QString kFavouriteBoxTitle = QStringLiteral("^提示");

// Polls until done() holds or the deadline passes; the last word is done() itself.
inline bool poll(const std::function<bool()>& done, int timeoutMs = 30000, int stepMs = 50)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QThread::msleep(stepMs);
    }
    return done();
}

inline bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A complete JPEG file: the start and end markers and a picture Qt can decode.
inline bool isWholeJpeg(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    return bytes.startsWith("\xFF\xD8\xFF") && bytes.endsWith("\xFF\xD9") && !QImage::fromData(bytes, "JPEG").isNull();
}

class E2eRun {
public:
    explicit E2eRun(QStringList gatewayArgs = {}) : gateway(std::move(gatewayArgs)) {}
    ~E2eRun() { stopClient(); }
    E2eRun(const E2eRun&) = delete;
    E2eRun& operator=(const E2eRun&) = delete;

    // Display, gateway, app folder and the browser stand-in. Empty on success, else why not.
    QString setup()
    {
        if (!root.isValid())
            return QStringLiteral("no temporary folder");
        if (!x.ok())
            return QStringLiteral("Xvfb did not start");
        if (!gateway.start())
            return gateway.error();
        appDir = root.filePath(QStringLiteral("app"));
        binDir = root.filePath(QStringLiteral("bin"));
        dataHome = root.filePath(QStringLiteral("xdg-data"));
        openedFile = root.filePath(QStringLiteral("opened.txt"));
        layoutFile = root.filePath(QStringLiteral("layout.json"));
        clientLog = root.filePath(QStringLiteral("client.out"));
        const QString runtime = root.filePath(QStringLiteral("xdg-runtime"));
        if (!QDir().mkpath(binDir) || !QDir().mkpath(dataHome) || !QDir().mkpath(runtime))
            return QStringLiteral("cannot make the run's folders");
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // The desktop's opener, as Qt finds it first on PATH: it records what it was asked to open.
        QFile opener(binDir + QStringLiteral("/xdg-open"));
        if (!opener.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the xdg-open stand-in");
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedFile.toLocal8Bit() + "'\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);

        QByteArray out;
        QStringList make{QStringLiteral("make-app-folder"),
                         appDir,
                         QStringLiteral("--gateway"),
                         gatewayScheme + QStringLiteral("://") + QString::fromLatin1(gateway.host()),
                         QStringLiteral("--app-key"),
                         QString::fromLatin1(GatewayProcess::appKey()),
                         QStringLiteral("--app-secret"),
                         QString::fromLatin1(GatewayProcess::appSecret()),
                         QStringLiteral("--caption"),
                         kCaption};
        if (!caFile.isEmpty())
            make << QStringLiteral("--ca-file") << caFile;
        make << appFolderArgs;
        const int rc = cli(make, &out, false);
        if (rc != 0)
            return QStringLiteral("make-app-folder failed: ") + QString::fromUtf8(out);
        clientEnv = x.environment();
        clientEnv.insert(QStringLiteral("PATH"), binDir + u':' + clientEnv.value(QStringLiteral("PATH")));
        clientEnv.insert(QStringLiteral("TESSALY_LAYOUT_FILE"), layoutFile);
        clientEnv.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        clientEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        clientEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("xdg-config")));
        // Keep the pointer off the list, so no row is hot and no preview window shows.
        x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        return {};
    }

    // tessaly-cli on this run's app folder (unless withAppDir is false). Its exit code.
    int cli(const QStringList& args, QByteArray* out = nullptr, bool withAppDir = true) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QStringList all = withAppDir ? QStringList{QStringLiteral("--app-dir"), appDir} : QStringList{};
        p.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"), all + args);
        if (!p.waitForFinished(60000))
            return -1;
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The records a list of the gateway holds, read by the project's own reader: id, title, nick,
    // price, commission, cashback, credit, volume, location, click_url, shop_url, pic_url.
    QJsonArray cliItems(const QStringList& query) const
    {
        QByteArray out;
        if (cli(QStringList{QStringLiteral("items")} + query + QStringList{QStringLiteral("--json")}, &out) != 0)
            return {};
        // Qt's start-up chatter may come first on the merged channel.
        return QJsonDocument::fromJson(out.mid(out.indexOf('['))).array();
    }
    QJsonArray cliCategories(const QString& parent) const
    {
        QByteArray out;
        if (cli({QStringLiteral("categories"), parent, QStringLiteral("--json")}, &out) != 0)
            return {};
        return QJsonDocument::fromJson(out.mid(out.indexOf('['))).array();
    }

    // --- the client
    void startClient()
    {
        stopClient();
        QFile::remove(layoutFile);
        layout.clear();
        mainWindow.clear();
        shownAt = 0;
        client.setProcessEnvironment(clientEnv);
        client.setStandardOutputFile(clientLog, QIODevice::Append);
        client.setStandardErrorFile(clientLog, QIODevice::Append);
        client.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly"), {QStringLiteral("--app-dir"), appDir});
        client.waitForStarted(10000);
    }
    bool clientRunning()
    {
        if (client.state() == QProcess::NotRunning)
            return false;
        client.waitForFinished(1);
        return client.state() != QProcess::NotRunning;
    }
    void stopClient()
    {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(10000);
        }
    }

    // Empty once the first list is shown; otherwise why not, with what the client wrote.
    QString firstListFailure()
    {
        if (waitForFirstList())
            return {};
        return QStringLiteral("the client did not show its first list; its output:\n") + readText(clientLog);
    }

    // Waits for the window and then for the layout file the client writes after its first list.
    bool waitForFirstList(int timeoutMs = 40000)
    {
        return poll(
                   [this] {
                       if (mainWindow.isEmpty()) {
                           const QStringList ids =
                               visibleWindows(QStringLiteral("^") + QRegularExpression::escape(kCaption));
                           if (!ids.isEmpty()) {
                               mainWindow = ids.first();
                               shownAt = QDateTime::currentMSecsSinceEpoch();
                           }
                       }
                       return readLayout() || !clientRunning();
                   },
                   timeoutMs) &&
               !layout.isEmpty();
    }
    // The places as the window has them once a window manager has framed it (the first list may be on
    // screen before it has, and the client writes its places anew after the move): the menu bar at the
    // window's own corner.
    bool readFramedLayout(int timeoutMs = 10000)
    {
        return poll(
            [this] {
                return readLayout() && at(QStringLiteral("mainMenuBar")).topLeft() == x.geometry(mainWindow).topLeft();
            },
            timeoutMs);
    }
    bool readLayout()
    {
        QFile f(layoutFile);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QJsonArray a = it.value().toArray();
            if (a.size() == 4)
                layout.insert(it.key(), QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
        }
        return layout.contains(QStringLiteral("itemView"));
    }

    // --- where things are on screen
    QRect at(const QString& control) const
    {
        // The back button is hidden when the layout is written; it sits at the strip's right end.
        if (control == u"backToShopButton" && !layout.contains(control)) {
            const QRect strip = layout.value(QStringLiteral("sortBar"));
            return QRect(strip.x() + strip.width() - 75, strip.y(), 73, 23);
        }
        return layout.value(control);
    }
    QPoint centre(const QString& control) const { return at(control).center(); }
    QRect itemRow(int row) const
    {
        const QRect list = at(QStringLiteral("itemView"));
        return QRect(list.x(), list.y() + row * kRowHeight, list.width(), kRowHeight);
    }
    // Inside the favourite zone (x 601-659, y 58-78 of the row) and the open zone (y 32-52).
    QPoint favouriteZone(int row) const { return itemRow(row).topLeft() + QPoint(630, 68); }
    QPoint openZone(int row) const { return itemRow(row).topLeft() + QPoint(630, 42); }
    // On the row's texts, away from its buttons and its thumbnail.
    QPoint rowBody(int row) const { return itemRow(row).topLeft() + QPoint(200, 40); }
    QPoint categoryNode(int row) const
    {
        const QRect tree = at(QStringLiteral("categoryView"));
        return QPoint(tree.x() + 60, tree.y() + row * kCategoryRow + kCategoryRow / 2);
    }

    // --- driving
    void click(QPoint p, int button = 1) const { x.click(p, button); }
    void key(const QString& key) const { x.key(key); }
    // One character per xdotool call: xdotool drops characters of a longer non-ASCII text. Each such
    // character is typed through a scratch key that xdotool maps to it and maps back at once; a client
    // that reads the key after the next character has remapped it reads the wrong character or none.
    // A pause after each character lets the client read its key first, even on a loaded machine.
    void type(const QString& text) const
    {
        for (const QChar c : text) {
            x.run(QStringLiteral("xdotool"),
                  {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QString(c)});
            if (c.unicode() > 0x7f)
                QThread::msleep(200);
        }
    }
    void pointerAway() const
    {
        x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    }

    QStringList visibleWindows(const QString& nameRegex) const
    {
        QByteArray out;
        x.run(QStringLiteral("xdotool"),
              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), nameRegex}, &out);
        return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    }
    // Popup menus carry no title; they are the client's visible windows other than the main one.
    bool popupShown() const
    {
        QByteArray out;
        x.run(QStringLiteral("xdotool"),
              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
               QStringLiteral("tessaly")},
              &out);
        const QStringList ids = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
        return std::any_of(ids.begin(), ids.end(), [this](const QString& id) { return id != mainWindow; });
    }
    bool waitForWindow(const QString& nameRegex, int timeoutMs = 15000) const
    {
        return poll([&] { return !visibleWindows(nameRegex).isEmpty(); }, timeoutMs);
    }
    bool waitForNoWindow(const QString& nameRegex, int timeoutMs = 15000) const
    {
        return poll([&] { return visibleWindows(nameRegex).isEmpty(); }, timeoutMs);
    }
    // Closes a message box with the key a person would press, and waits until it has gone.
    bool closeBox(const QString& nameRegex) const
    {
        key(QStringLiteral("Return"));
        return waitForNoWindow(nameRegex);
    }

    // --- looking
    QImage shot(const QString& name)
    {
        lastShot = root.filePath(name + QStringLiteral(".png"));
        return x.screenshot(lastShot);
    }

    // --- the gateway's log
    QList<QJsonObject> log() const { return gateway.logLines(); }
    qsizetype mark() const { return log().size(); }
    // Platform calls (not pictures or pages) logged from position `from` on.
    QList<QJsonObject> restSince(qsizetype from) const
    {
        QList<QJsonObject> rest;
        const QList<QJsonObject> lines = log();
        for (qsizetype i = from; i < lines.size(); ++i)
            if (lines[i].value(QStringLiteral("path")).toString() == u"/router/rest")
                rest << lines[i];
        return rest;
    }
    static QString methodOf(const QJsonObject& line) { return paramOf(line, QStringLiteral("method")); }
    // The first list and the top categories go out at once and may reach the gateway in either order:
    // the log's item requests first, each kind in its own order.
    static QList<QJsonObject> itemsFirst(QList<QJsonObject> rest)
    {
        std::stable_partition(rest.begin(), rest.end(), [](const QJsonObject& line) {
            return methodOf(line) != QStringLiteral("taobao.itemcats.get");
        });
        return rest;
    }
    static QString paramOf(const QJsonObject& line, const QString& name)
    {
        return line.value(QStringLiteral("params")).toObject().value(name).toString();
    }
    // The ids whose picture was asked for from position `from` on.
    QStringList picturesSince(qsizetype from) const
    {
        static const QRegularExpression pic(QStringLiteral("^/pic/(\\d+)\\.jpg"));
        QStringList ids;
        const QList<QJsonObject> lines = log();
        for (qsizetype i = from; i < lines.size(); ++i) {
            const auto m = pic.match(lines[i].value(QStringLiteral("path")).toString());
            if (m.hasMatch())
                ids << m.captured(1);
        }
        return ids;
    }
    // The client connections (address and port) that picture requests came in on.
    QSet<QString> pictureConnections() const
    {
        QSet<QString> remotes;
        for (const QJsonObject& line : log())
            if (line.value(QStringLiteral("path")).toString().startsWith(u"/pic/"))
                remotes.insert(line.value(QStringLiteral("remote")).toString());
        return remotes;
    }
    // Waits for a platform call with that method after `from`; the first one, or an empty object.
    QJsonObject waitForRest(qsizetype from, const QString& method, int timeoutMs = 30000) const
    {
        QJsonObject found;
        poll(
            [&] {
                for (const QJsonObject& line : restSince(from))
                    if (methodOf(line) == method) {
                        found = line;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }

    // --- files
    QString tempDir() const { return appDir + QStringLiteral("/temp"); }
    QString cacheFile(const QString& id) const { return tempDir() + u'/' + ThumbnailCache::fileName(id); }
    QStringList tempEntries() const
    {
        return QDir(tempDir()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QStringList opened() const
    {
        QFile f(openedFile);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QString readText(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The favourites table as the program left it, read through a connection of the test's own.
    struct Table {
        QString error;
        QString integrity;
        QList<QSqlRecord> resultRows;
    };
    Table favourites() const
    {
        Table t;
        const QString name = QStringLiteral("e2e-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(appDir + QStringLiteral("/data/data.db"));
            if (!db.open()) {
                t.error = db.lastError().text();
            } else {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next())
                    t.integrity = q.value(0).toString();
                if (!q.exec(QStringLiteral("SELECT fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, "
                                           "fFanxian, fXiaoCount, fCredit, fAddress, fVolume FROM info")))
                    t.error = q.lastError().text();
                while (q.next())
                    t.resultRows << q.record();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return t;
    }

    QTemporaryDir root;
    XSession x;
    GatewayProcess gateway;
    // How the app folder names the gateway; set before setup() (https with gateway args for TLS).
    QString gatewayScheme = QStringLiteral("http");
    QString caFile;
    QStringList appFolderArgs; // more options of make-app-folder (the platform's dialect)
    QProcess client;
    QProcessEnvironment clientEnv;
    QString appDir, binDir, dataHome, openedFile, layoutFile, clientLog;
    QHash<QString, QRect> layout;
    QString mainWindow;
    qint64 shownAt = 0; // when the main window was first seen on screen, ms since the epoch
    QString lastShot;
};

} // namespace tessaly::e2e
