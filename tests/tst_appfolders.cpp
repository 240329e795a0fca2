// Where the two halves of an app folder are: a writable program folder holds both, a read-only one (an
// installed package) leaves the written half to the user's folder.
#include "store/appfolders.h"
#include "store/errors.h"
#include "store/favorites.h"
#include "store/settings.h"
#include "tests/appfixture.h"
#include "tests/foldersnapshot.h"
#include "thumbnails/thumbnailcache.h"

#include <QDirIterator>
#include <QtTest>

#include <sys/stat.h>

using tessaly::test::AppFixture;

using tessaly::test::folderSnapshot;

namespace {

// Adds or takes away every write bit below and including path, as chmod -R a-w / u+w would.
void setWritable(const QString& path, bool writable)
{
    QStringList paths{path};
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    const auto writeBits =
        QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    for (const QString& p : std::as_const(paths)) {
        const QFileDevice::Permissions now = QFileInfo(p).permissions();
        QFile::setPermissions(p, writable ? now | QFileDevice::WriteOwner | QFileDevice::WriteUser : now & ~writeBits);
    }
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The permission bits of a file or folder (0755), -1 when it is not there.
int modeOf(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestAppFolders : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString programFolder() const { return m_dir.path() + QStringLiteral("/program/"); }
    QString userFolder() const { return m_dir.path() + QStringLiteral("/user/tessaly/"); }

private Q_SLOTS:
    void cleanup()
    {
        setWritable(m_dir.path(), true);
        QDir(programFolder()).removeRecursively();
        QDir(m_dir.path() + QStringLiteral("/user")).removeRecursively();
    }

    void resolve_data()
    {
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<bool>("dataWritable");
        QTest::addColumn<bool>("userSite");
        QTest::addColumn<bool>("perUser");
        QTest::addColumn<bool>("settingsFromUser");
        QTest::newRow("writable folder") << true << true << false << false << false;
        QTest::newRow("writable folder, a user's site.ini unread") << true << true << true << false << false;
        QTest::newRow("read-only folder") << false << false << false << true << false;
        QTest::newRow("read-only folder, the user's site.ini first") << false << false << true << true << true;
        QTest::newRow("read-only data folder") << true << false << false << true << false;
    }
    void resolve()
    {
        QFETCH(bool, programWritable);
        QFETCH(bool, dataWritable);
        QFETCH(bool, userSite);
        QFETCH(bool, perUser);
        QFETCH(bool, settingsFromUser);
        writeFile(programFolder() + QStringLiteral("data/site.ini"), "[site]\n");
        if (userSite)
            writeFile(userFolder() + QStringLiteral("data/site.ini"), "[site]\n");
        if (!dataWritable)
            setWritable(programFolder() + QStringLiteral("data"), false);
        if (!programWritable)
            setWritable(programFolder(), false);

        // Spelled as a user might: no trailing slash, a detour through "..".
        const AppFolders folders =
            AppFolders::resolve(programFolder() + QStringLiteral("data/.."), userFolder().chopped(1));
        const QString state = perUser ? userFolder() : programFolder();
        const QString settings = settingsFromUser ? userFolder() : programFolder();
        QCOMPARE(folders.isPerUser(), perUser);
        QCOMPARE(folders.programFolder(), programFolder());
        QCOMPARE(folders.siteSettingsPath(), settings + QStringLiteral("data/site.ini"));
        QCOMPARE(folders.skinPath(), settings + QStringLiteral("data/skin.isn"));
        QCOMPARE(folders.flagFilePath(), state + QStringLiteral("config.ini"));
        QCOMPARE(folders.cacheFolder(), state + QStringLiteral("temp/"));
        QCOMPARE(folders.databasePath(), state + QStringLiteral("data/data.db"));
    }

    // The first start of a user on a read-only program folder: the program's own pieces write their
    // files in the user's folder, the favourites database among them, and nothing in the program folder.
    void firstStartWritesOnlyTheUsersFolder()
    {
        AppFixture fx;
        fx.appPath = programFolder();
        QDir().mkpath(programFolder() + QStringLiteral("data"));
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        setWritable(programFolder(), false);
        const QStringList before = folderSnapshot(programFolder());

        const AppFolders folders = AppFolders::resolve(programFolder(), userFolder());
        QVERIFY(folders.isPerUser());
        folders.prepareStateFolder();
        {
            ZipFile zip(folders.skinPath(), fx.site.archivePasswordBytes());
            const Settings settings(fx.site, zip, folders);
            const ThumbnailCache cache(settings);
            QVERIFY(QFileInfo(userFolder() + QStringLiteral("temp")).isDir());
            Favorites favourites(folders.databasePath());
            Item item;
            item.id = QStringLiteral("1001");
            item.title = QStringLiteral("连衣裙");
            favourites.add(item);
        }
        QVERIFY(QFileInfo::exists(userFolder() + QStringLiteral("config.ini")));
        QCOMPARE(folderSnapshot(programFolder()), before);

        // A later start keeps the favourites.
        folders.prepareStateFolder();
        Favorites favourites(folders.databasePath());
        QStringList ids;
        favourites.read([&](std::unique_ptr<Item> row) { ids << row->id; });
        QCOMPARE(ids, QStringList{QStringLiteral("1001")});
    }

    // The user's folder and what the program writes in it are theirs alone, under the usual mask that
    // leaves a file made without a mode of its own readable by everyone; a folder an earlier version
    // left open is closed.
    void usersFolderIsTheirsAlone_data()
    {
        QTest::addColumn<bool>("leftOpen");
        QTest::newRow("first start") << false;
        QTest::newRow("left open by an earlier version") << true;
    }
    void usersFolderIsTheirsAlone()
    {
        QFETCH(bool, leftOpen);
        const mode_t mask = ::umask(022);
        const auto restoreMask = qScopeGuard([mask] { ::umask(mask); });
        AppFixture fx;
        fx.appPath = programFolder();
        QDir().mkpath(programFolder() + QStringLiteral("data"));
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        setWritable(programFolder(), false);
        if (leftOpen)
            QVERIFY(QDir().mkpath(userFolder() + QStringLiteral("data")));

        const AppFolders folders = AppFolders::resolve(programFolder(), userFolder());
        folders.prepareStateFolder();
        ZipFile zip(folders.skinPath(), fx.site.archivePasswordBytes());
        const Settings settings(fx.site, zip, folders);
        const ThumbnailCache cache(settings);
        QList<std::pair<QString, int>> expected{{QString(), 0700},
                                                {QStringLiteral("temp"), 0700},
                                                {QStringLiteral("config.ini"), 0600},
                                                {QStringLiteral("data/data.db"), 0600}};
        if (!leftOpen) // made now; one that was there is reached only through the closed folder
            expected << std::pair{QStringLiteral("data"), 0700};
        for (const auto& [path, mode] : std::as_const(expected))
            QVERIFY2(modeOf(userFolder() + path) == mode,
                     qPrintable(QStringLiteral("%1: %2").arg(path).arg(modeOf(userFolder() + path), 0, 8)));
    }

    // A writable folder works as it always has: its maker made its database, the program makes none.
    void writableFolderIsLeftAsItIs()
    {
        QDir().mkpath(programFolder() + QStringLiteral("data"));
        const AppFolders folders = AppFolders::resolve(programFolder(), userFolder());
        folders.prepareStateFolder();
        QVERIFY(!QFileInfo::exists(folders.databasePath()));
        QVERIFY(!QFileInfo::exists(userFolder()));
    }

    // A program folder that is not there stays the one folder, so the error names it as it always has.
    void missingFolderIsNotTakenForReadOnly()
    {
        const AppFolders folders = AppFolders::resolve(programFolder(), userFolder());
        QVERIFY(!folders.isPerUser());
        QCOMPARE(folders.siteSettingsPath(), programFolder() + QStringLiteral("data/site.ini"));
        folders.prepareStateFolder();
        QVERIFY(!QFileInfo::exists(userFolder()));
    }

    // A user folder that cannot be made is named in the error, and nothing is made.
    void unmakeableUserFolderIsNamed()
    {
        QDir().mkpath(programFolder());
        setWritable(programFolder(), false);
        writeFile(m_dir.path() + QStringLiteral("/user"), "a file where the folder would go");
        const AppFolders folders = AppFolders::resolve(programFolder(), userFolder());
        try {
            folders.prepareStateFolder();
            QFAIL("no error");
        } catch (const TessalyError& e) {
            QVERIFY2(e.message().contains(userFolder() + QStringLiteral("data")), qPrintable(e.message()));
        }
        QVERIFY(QFileInfo(m_dir.path() + QStringLiteral("/user")).isFile());
    }
};

QTEST_GUILESS_MAIN(TestAppFolders)
#include "tst_appfolders.moc"
