// The written half of an app folder on a disk that is full: the lock that keeps a second client off
// the folder, and the flag file, which is written whole or not at all.
#include "app/singleinstance.h"
#include "appfixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using tessaly::test::AppFixture;

namespace {

// Why the process could not enter a user and mount namespace of its own; empty when it did. Done
// before any thread starts, as the kernel requires.
QString namespaceError;

bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

void enterOwnNamespace()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        namespaceError = QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // The same user and group inside as outside, so files keep their owner.
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1\n") ||
        !writeProcFile("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1\n"))
        namespaceError = QStringLiteral("cannot map the user into the namespace");
    // Mounts made here stay here.
    else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        namespaceError = QStringLiteral("mount --make-rprivate: ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

class TestFullDisk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(namespaceError.isEmpty(), qPrintable(namespaceError)); }
    void lockThatCannotBeWrittenStopsTheStart_data();
    void lockThatCannotBeWrittenStopsTheStart();
    void flagFileIsWrittenWholeOrNotAtAll();

private:
    // The fixture's folder moved onto a small tmpfs of its own, with a flag file of its own.
    void moveOntoSmallDisk(AppFixture& fx, const QByteArray& flagFile);
    // Fills the tmpfs under folder until a write fails for want of room.
    static void fill(const QString& folder);
};

void TestFullDisk::moveOntoSmallDisk(AppFixture& fx, const QByteArray& flagFile)
{
    QVERIFY2(fx.writeAll(), qPrintable(fx.error));
    QMap<QString, QByteArray> files;
    for (const QString& name : {QStringLiteral("data/site.ini"), QStringLiteral("data/skin.isn")}) {
        QFile f(fx.appPath + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        files.insert(name, f.readAll());
    }
    files.insert(QStringLiteral("config.ini"), flagFile);
    QVERIFY2(::mount("none", QFile::encodeName(fx.appPath).constData(), "tmpfs", 0, "size=512k,mode=0700") == 0,
             std::strerror(errno));
    QVERIFY(QDir(fx.appPath).mkdir(QStringLiteral("data")));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile f(fx.appPath + it.key());
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(it.value()) == it.value().size());
    }
}

void TestFullDisk::fill(const QString& folder)
{
    QFile filler(folder + QStringLiteral("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    // Not one byte more fits.
    QFile probe(folder + QStringLiteral("probe"));
    QVERIFY(probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(probe.write("x", 1), qint64(-1));
    probe.close();
    QFile::remove(probe.fileName());
}

void TestFullDisk::lockThatCannotBeWrittenStopsTheStart_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("claim");
    QTest::newRow("room left") << false << int(SingleInstance::Claim::Taken);
    QTest::newRow("full") << true << int(SingleInstance::Claim::Unwritable);
}

// A lock that could not be written would let a second client run on the folder: the start stops
// instead, and says why.
void TestFullDisk::lockThatCannotBeWrittenStopsTheStart()
{
    QFETCH(bool, full);
    QFETCH(int, claim);
    AppFixture fx;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(fx.dir.path() + QStringLiteral("/cache")));
    moveOntoSmallDisk(fx, "[config]\r\ndeltmp=1\r\n");
    if (QTest::currentTestFailed())
        return;
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(fx.appPath).constData(), MNT_DETACH); });
    if (full)
        fill(fx.appPath);
    QVERIFY(!QTest::currentTestFailed());
    SingleInstance instance{AppFolders(fx.appPath)};
    QCOMPARE(int(instance.claim()), claim);
    QCOMPARE(QFileInfo::exists(instance.lockPath()), !full);
    if (full)
        QVERIFY2(!instance.lockError().isEmpty(), "the start says why");
}

// At exit the flag file is written back; on a full disk the old one stays as it was, not emptied.
void TestFullDisk::flagFileIsWrittenWholeOrNotAtAll()
{
    AppFixture fx;
    const QByteArray flagFile = "[config]\r\ndeltmp=1\r\n; the user's own note\r\n";
    moveOntoSmallDisk(fx, flagFile);
    if (QTest::currentTestFailed())
        return;
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(fx.appPath).constData(), MNT_DETACH); });
    {
        Skin skin(fx.appPath + QStringLiteral("data/skin.isn"), fx.site.archivePasswordBytes());
        Settings settings(fx.site, skin.archive(), AppFolders(fx.appPath));
        QVERIFY(settings.cacheEnabled());
        settings.setCacheEnabled(false);
        fill(fx.appPath);
    }
    QFile kept(fx.appPath + QStringLiteral("config.ini"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), flagFile);
    kept.close();
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(fx.appPath).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("config.ini"), QStringLiteral("filler")}));

    // With room again the change is written.
    QVERIFY(QFile::remove(fx.appPath + QStringLiteral("filler")));
    {
        Skin skin(fx.appPath + QStringLiteral("data/skin.isn"), fx.site.archivePasswordBytes());
        Settings settings(fx.site, skin.archive(), AppFolders(fx.appPath));
        settings.setCacheEnabled(false);
    }
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("[config]\r\ndeltmp=0\r\n; the user's own note\r\n"));
}

int main(int argc, char** argv)
{
    enterOwnNamespace();
    QCoreApplication app(argc, argv);
    TestFullDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fulldisk.moc"
