// The Debian package as a user gets it: built by cpack from this build, read with dpkg-deb, unpacked
// into a folder nobody may write to and started from there on a virtual display.
#include "e2erun.h"
#include "tests/foldersnapshot.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

using namespace tessaly::e2e;

using tessaly::test::folderSnapshot;

namespace {

const QString kProgramFolder = QStringLiteral("/usr/lib/tessaly");

// The program's exit code (-1 when it did not finish), its standard output and error in out.
int runProgram(const QString& program, const QStringList& args, QByteArray* out = nullptr,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(110000))
        return -1;
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The permission bits of a file or folder (0755), -1 when it is not there.
int modeOf(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_deb;
    // dpkg-deb -c: the path of every entry ("./usr/..."), its mode ("-rwxr-xr-x") and a link's target.
    struct Entry {
        QString mode;
        QString target;
    };
    QHash<QString, Entry> m_entries;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString work = m_dir.filePath(QStringLiteral("cpack"));
        QByteArray out;
        const int rc = runProgram(QStringLiteral(TESSALY_CPACK),
                                  {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                   QStringLiteral(TESSALY_BIN_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), work},
                                  &out);
        QVERIFY2(rc == 0, out.constData());
        const QStringList debs = QDir(work).entryList({QStringLiteral("tessaly_*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        m_deb = work + u'/' + debs.first();

        QVERIFY2(runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb}, &out) == 0, out.constData());
        static const QRegularExpression line(
            QStringLiteral("^(\\S+)\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+(\\S+)(?: -> (\\S+))?$"));
        for (const QString& text : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = line.match(text);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            m_entries.insert(m.captured(2), {m.captured(1), m.captured(3)});
        }
    }

    // The programs in the program folder with links to them on the path, the desktop entry and its
    // icon where desktops look, and the shipped data beside the programs.
    void contents_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("linkTarget"); // empty: a file
        QTest::addColumn<bool>("executable");
        for (const char* program : {"tessaly", "tessaly-cli", "tessaly-gateway"}) {
            const QString name = QString::fromLatin1(program);
            QTest::addRow("%s", program) << QStringLiteral("./usr/lib/tessaly/") + name << QString() << true;
            QTest::addRow("%s on the path", program)
                << QStringLiteral("./usr/bin/") + name << QStringLiteral("../lib/tessaly/") + name << false;
        }
        QTest::newRow("desktop entry") << QStringLiteral("./usr/share/applications/tessaly.desktop") << QString()
                                       << false;
        QTest::newRow("icon") << QStringLiteral("./usr/share/icons/hicolor/64x64/apps/tessaly.png") << QString()
                              << false;
        QTest::newRow("software centres' description")
            << QStringLiteral("./usr/share/metainfo/org.example.tessaly.metainfo.xml") << QString() << false;
        QTest::newRow("site settings") << QStringLiteral("./usr/lib/tessaly/data/site.ini") << QString() << false;
        QTest::newRow("skin") << QStringLiteral("./usr/lib/tessaly/data/skin.isn") << QString() << false;
        QTest::newRow("top-level categories")
            << QStringLiteral("./usr/lib/tessaly/data/categories.txt") << QString() << false;
    }
    void contents()
    {
        QFETCH(QString, path);
        QFETCH(QString, linkTarget);
        QFETCH(bool, executable);
        QVERIFY2(m_entries.contains(path), qPrintable(QStringList(m_entries.keys()).join(u'\n')));
        const Entry entry = m_entries.value(path);
        QCOMPARE(entry.target, linkTarget);
        QCOMPARE(entry.mode.startsWith(linkTarget.isEmpty() ? u'-' : u'l'), true);
        if (linkTarget.isEmpty()) {
            QCOMPARE(entry.mode.at(3) == u'x', executable);
            QVERIFY2(entry.mode.at(7) == u'r', qPrintable(entry.mode)); // every user of the machine reads it
        }
    }

    // The description software centres read is one appstreamcli accepts, and it names the desktop entry
    // the package installs and the program on the path.
    void softwareCentresAcceptItsDescription()
    {
        const QString root = m_dir.filePath(QStringLiteral("unpacked"));
        QByteArray out;
        QVERIFY2(runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, root}, &out) == 0,
                 out.constData());
        const QString file = root + QStringLiteral("/usr/share/metainfo/org.example.tessaly.metainfo.xml");
        QVERIFY2(runProgram(QStringLiteral("appstreamcli"),
                            {QStringLiteral("validate"), QStringLiteral("--no-net"), file}, &out) == 0,
                 out.constData());
        QFile description(file);
        QVERIFY(description.open(QIODevice::ReadOnly));
        const QByteArray text = description.readAll();
        QVERIFY(text.contains("<id>org.example.tessaly</id>"));
        QVERIFY(text.contains("<launchable type=\"desktop-id\">tessaly.desktop</launchable>"));
        QVERIFY(m_entries.contains(QStringLiteral("./usr/share/applications/tessaly.desktop")));
        QVERIFY(text.contains("<binary>tessaly</binary>"));
        QVERIFY(m_entries.contains(QStringLiteral("./usr/bin/tessaly")));
    }

    // The folders of the installed program, the shipped data's included, are open to every user.
    void everyUserEntersTheProgramFolder()
    {
        for (const QString& folder :
             {QStringLiteral("./usr/lib/tessaly/"), QStringLiteral("./usr/lib/tessaly/data/")}) {
            QVERIFY2(m_entries.contains(folder), qPrintable(folder));
            QCOMPARE(m_entries.value(folder).mode, QStringLiteral("drwxr-xr-x"));
        }
    }

    // What each user writes is made per user, so none of it ships.
    void nothingOfAUsersShips()
    {
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            for (const QString& own : {QStringLiteral("data.db"), QStringLiteral("config.ini"),
                                       QStringLiteral("/temp/"), QStringLiteral("tessaly.lock")})
                QVERIFY2(!it.key().contains(own), qPrintable(it.key()));
    }

    // The libraries the programs link, and what Qt loads at run time: the X11 platform plugin and the
    // SQLite driver.
    void dependsOnWhatItLinksAndLoads()
    {
        QByteArray out;
        QVERIFY(runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")},
                           &out) == 0);
        const QString depends = QString::fromUtf8(out);
        for (const char* package : {"libqt6widgets6", "libqt6network6", "libqt6sql6", "libzip4", "libpugixml1v5",
                                    "libgif7", "libssl3", "qt6-qpa-plugins", "libqt6sql6-sqlite"}) {
            const QRegularExpression named(QStringLiteral("(^|[ ,])%1([ ,(]|$)").arg(QString::fromLatin1(package)));
            QVERIFY2(named.match(depends.trimmed()).hasMatch(),
                     qPrintable(QString::fromLatin1(package) + u'\n' + depends));
        }
    }

    // Unpacked as dpkg lays it out, then made read-only: the client started from the link on the path
    // lists the shipped demo's first page, keeps everything it writes in the user's data folder and
    // leaves the package's files as they were; the tool reads the same user's favourites.
    void runsFromAReadOnlyInstall()
    {
        // The usual mask, under which a file made without a mode of its own is readable by everyone.
        const mode_t mask = ::umask(022);
        const auto restoreMask = qScopeGuard([mask] { ::umask(mask); });
        E2eRun run({QStringLiteral("--app"), QStringLiteral(TESSALY_PACKAGE_APP)});
        const QString error = run.setup();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString root = m_dir.filePath(QStringLiteral("root"));
        QByteArray out;
        QVERIFY2(runProgram(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, root}, &out) == 0, out.constData());
        const auto writable = qScopeGuard([&] {
            runProgram(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), root});
        });

        // The shipped settings name the local gateway's usual port; this run's gateway has another.
        const QString site = root + kProgramFolder + QStringLiteral("/data/site.ini");
        QString text = run.readText(site);
        QVERIFY2(text.contains(QStringLiteral("GatewayHost=127.0.0.1:8080")), qPrintable(text));
        text.replace(QStringLiteral("GatewayHost=127.0.0.1:8080"),
                     QStringLiteral("GatewayHost=") + QString::fromLatin1(run.gateway.host()));
        QFile siteFile(site);
        QVERIFY(siteFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        siteFile.write(text.toUtf8());
        siteFile.close();
        QCOMPARE(runProgram(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a-w"), root}), 0);
        const QStringList before = folderSnapshot(root);

        run.client.setProcessEnvironment(run.clientEnv);
        run.client.setStandardOutputFile(run.clientLog, QIODevice::Append);
        run.client.setStandardErrorFile(run.clientLog, QIODevice::Append);
        run.client.start(root + QStringLiteral("/usr/bin/tessaly"), QStringList());
        QVERIFY(run.client.waitForStarted(10000));
        QVERIFY2(run.waitForFirstList(), qPrintable(run.readText(run.clientLog)));
        QVERIFY(!run.waitForRest(0, QStringLiteral("taobao.taobaoke.items.get")).isEmpty());

        // Everything the client wrote is the user's alone: folders rwx------, files rw-------.
        const QString user = run.dataHome + QStringLiteral("/tessaly/");
        const QList<std::pair<QString, int>> written{{QString(), 0700},
                                                     {QStringLiteral("data"), 0700},
                                                     {QStringLiteral("temp"), 0700},
                                                     {QStringLiteral("config.ini"), 0600},
                                                     {QStringLiteral("data/data.db"), 0600},
                                                     {QStringLiteral("data/tessaly.lock"), 0600}};
        for (const auto& [path, mode] : written) {
            QVERIFY2(QFileInfo::exists(user + path), qPrintable(user + path));
            QVERIFY2(modeOf(user + path) == mode,
                     qPrintable(QStringLiteral("%1: %2").arg(user + path).arg(modeOf(user + path), 0, 8)));
        }
        const auto pictures = [&] {
            return QDir(user + QStringLiteral("temp")).entryList({QStringLiteral("*.jpg")}, QDir::Files);
        };
        QVERIFY2(poll([&] { return !pictures().isEmpty(); }, 30000), "no thumbnail was cached");
        for (const QString& picture : pictures())
            QVERIFY2(modeOf(user + QStringLiteral("temp/") + picture) == 0600, qPrintable(picture));
        QCOMPARE(folderSnapshot(root), before);

        // The tool on the path finds the same user's favourites: the package has none of its own.
        QVERIFY2(runProgram(root + QStringLiteral("/usr/bin/tessaly-cli"),
                            {QStringLiteral("favourites"), QStringLiteral("--json")}, &out, run.clientEnv) == 0,
                 out.constData());
        QVERIFY2(out.trimmed().endsWith("[\n]") || out.trimmed().endsWith("[]"), out.constData());

        // Stopped as the desktop stops it: the flag file is written back, the lock let go, in the
        // user's folder alone.
        run.client.terminate();
        QVERIFY(run.client.waitForFinished(20000));
        QCOMPARE(run.client.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(user + QStringLiteral("data/tessaly.lock")));
        QVERIFY(QFileInfo::exists(user + QStringLiteral("config.ini")));
        QCOMPARE(folderSnapshot(root), before);
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
