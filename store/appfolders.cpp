#include "store/appfolders.h"

#include "store/errors.h"
#include "store/favorites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString folderPath(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    return clean.endsWith(u'/') ? clean : clean + u'/';
}

bool inGroup(gid_t group)
{
    if (::getegid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

AppFolders::AppFolders(const QString& folder)
    : m_programFolder(folderPath(folder)), m_settingsFolder(m_programFolder), m_stateFolder(m_programFolder)
{
}

AppFolders AppFolders::resolve(const QString& programFolder, const QString& userFolder)
{
    AppFolders folders(programFolder);
    const QString data = folders.m_programFolder + QStringLiteral("data");
    const bool writable =
        isWritableFolder(folders.m_programFolder) && (!QFileInfo::exists(data) || isWritableFolder(data));
    // A folder that is not there is reported as missing by what reads it, and without a user folder
    // (no home) the program folder is all there is: writing to it then fails with its own message.
    if (writable || !QFileInfo(folders.m_programFolder).isDir() || userFolder.isEmpty())
        return folders;
    folders.m_stateFolder = folderPath(userFolder);
    if (QFileInfo::exists(folders.m_stateFolder + QStringLiteral("data/site.ini")))
        folders.m_settingsFolder = folders.m_stateFolder;
    return folders;
}

QString AppFolders::userDataFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/tessaly/");
}

bool AppFolders::makeOwnFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QFileInfo info(clean);
    if (info.isDir())
        return true;
    const QString parent = info.path();
    if (parent != clean && !makeOwnFolder(parent))
        return false;
    return QDir().mkdir(clean, kOwnerOnly) || QFileInfo(clean).isDir();
}

bool AppFolders::isWritableFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    mode_t bit = S_IWOTH;
    if (st.st_uid == ::geteuid())
        bit = S_IWUSR;
    else if (inGroup(st.st_gid))
        bit = S_IWGRP;
    // access() sees what the bits do not: a read-only mount, access lists.
    return (st.st_mode & bit) != 0 && ::access(path.constData(), W_OK) == 0;
}

void AppFolders::prepareStateFolder() const
{
    if (!isPerUser())
        return;
    // The user's favourites, pictures and settings are theirs alone: the folder is made rwx------, and
    // one an earlier version left open to others (rwxr-xr-x) is closed, which covers every file in it.
    const QString data = m_stateFolder + QStringLiteral("data");
    if (!makeOwnFolder(data))
        throw TessalyError(QStringLiteral("Cannot create the folder %1 for this user's favourites and settings.")
                               .arg(QDir::toNativeSeparators(data)));
    const QFileInfo state(m_stateFolder);
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (state.ownerId() == ::geteuid() && (state.permissions() & others))
        QFile::setPermissions(m_stateFolder, kOwnerOnly); // failure is harmless: the files are the user's
    if (!QFileInfo::exists(databasePath()))
        Favorites::createDatabase(databasePath());
}
