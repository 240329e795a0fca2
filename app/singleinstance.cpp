#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";
// How long a later start keeps trying: the first may hold the lock but still be building its window,
// and its event loop answers only after that.
constexpr int kHandOnMs = 15000;
constexpr int kRetryMs = 100;

QString canonicalFolder(const QString& appPath)
{
    const QString canonical = QFileInfo(appPath).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(appPath).absolutePath()) : canonical;
}

} // namespace

SingleInstance::SingleInstance(const AppFolders& folders, QObject* parent)
    : QObject(parent), m_serverName(serverName(folders.stateFolder())),
      // Beside the favourites database: that file and the thumbnail cache are what two clients on one
      // folder would fight over, and data/ is the part of the folder the program writes to anyway. A
      // lock outside the folder would not see a second user starting on the same folder. Two users of
      // an installed package have written halves of their own, and so a lock each.
      m_lock(canonicalFolder(folders.stateFolder()) + QStringLiteral("/data/tessaly.lock")),
      m_perUser(folders.isPerUser())
{
    // A lock is stale only when its process has gone (QLockFile checks the pid and the program's
    // name); an age limit would hand a long-running client's folder to a second one.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& appPath)
{
    const QByteArray digest =
        QCryptographicHash::hash(canonicalFolder(appPath).toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    const QString name = QStringLiteral("tessaly-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
    // A name in the shared temporary folder can be taken first by another user, who would then be
    // handed the next start: the socket goes only in a folder that is this user's alone.
    const QString folder = socketFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}

QString SingleInstance::socketFolder()
{
    if (const QString runtime = privateRuntimeFolder(); !runtime.isEmpty())
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return {};
    const QString folder = QDir::cleanPath(cache) + QStringLiteral("/tessaly-sockets");
    AppFolders::makeOwnFolder(folder);
    // Looked at itself, not through a link: someone else may have made it first.
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return folder;
}

QString SingleInstance::privateRuntimeFolder()
{
    const QString folder = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return {};
    // As the desktop makes it: a folder of this user that nobody else may enter.
    struct stat st = {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return folder;
}

SingleInstance::Claim SingleInstance::claim()
{
    const QDeadlineTimer deadline(kHandOnMs);
    for (;;) {
        if (m_lock.tryLock(0)) {
            // In the user's own folder the lock is theirs alone, as everything else there. A lock in a
            // program folder keeps the usual mode: another user starting on that folder reads its
            // process id to tell a crashed client's lock from a running one's.
            if (m_perUser)
                QFile::setPermissions(m_lock.fileName(), QFile::ReadOwner | QFile::WriteOwner);
            listen();
            return Claim::Taken;
        }
        // A folder that is not there is not guarded: the window reports it missing. One the lock cannot
        // be written in (full, read-only) could be running a client already, which the lock would
        // have told: a second one there would write over the first one's favourites and pictures.
        if (m_lock.error() != QLockFile::LockFailedError)
            return QFileInfo(QFileInfo(m_lock.fileName()).path()).isDir() ? Claim::Unwritable : Claim::Taken;
        // Without a private place for the socket the running client cannot be asked.
        if (m_serverName.isEmpty())
            return Claim::Refused;
        if (handOn())
            return Claim::HandedOn;
        if (deadline.hasExpired())
            return Claim::Refused;
        QThread::msleep(kRetryMs);
    }
}

QString SingleInstance::lockError() const
{
    switch (m_lock.error()) {
    case QLockFile::PermissionError:
        return QStringLiteral("没有写入权限");
    case QLockFile::UnknownError:
        return QStringLiteral("磁盘已满或无法写入");
    default:
        return QString();
    }
}

bool SingleInstance::listen()
{
    if (m_serverName.isEmpty())
        return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket left under this name belongs to a client that crashed.
    if (!m_server->listen(m_serverName)) {
        QLocalServer::removeServer(m_serverName);
        if (!m_server->listen(m_serverName))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == kRaise) {
                    Q_EMIT raiseRequested();
                    socket->write(kRaised);
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::handOn() const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(1000))
        return false;
    QDeadlineTimer deadline(kHandOnMs);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return socket.readLine() == kRaised;
}
