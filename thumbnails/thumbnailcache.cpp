#include "thumbnails/thumbnailcache.h"

#include "net/httpclient.h"
#include "store/pictureformat.h"
#include "store/settings.h"
#include "thumbnails/pictureloader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sys/stat.h>

namespace {

// The names the cache gives its files: "<digits>.jpg" or "x<32 hex>.jpg", and while one is written,
// its part file "<name>.<writer's process id>-<n>.part" beside it.
const QRegularExpression& cacheFileName()
{
    static const QRegularExpression name(QStringLiteral("^(?:\\d+|x[0-9a-f]{32})\\.jpg(?:\\.(\\d+)-\\d+\\.part)?$"));
    return name;
}

// Whether a process with that id runs now.
bool processRunning(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Removes the part files in the folder that no live writer can be writing: those named after a
// process that has ended, and those named after this process (a crashed earlier run that had the same
// process id). Called only before this process has started any fetcher.
void sweepStalePartFiles(const QString& folder)
{
    // A crash between writing a part file and renaming it leaves the file behind, and with the cache
    // kept nothing else ever removes it. A part file of another client on the same folder may be in
    // the middle of its write: its process still runs, and it is left alone.
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString writer = cacheFileName().match(name).captured(1);
        if (!writer.isEmpty() && (writer.toLongLong() == self || !processRunning(writer.toLongLong())))
            QFile::remove(folder + name); // failure is ignored: the next start tries again
    }
}

// A body is stored only when it starts with the JPEG start-of-image marker and its header gives an
// image size; the scan data is left to whoever displays the file.
bool isJpeg(const QByteArray& bytes)
{
    if (bytes.size() < 3 || static_cast<uchar>(bytes[0]) != 0xFF || static_cast<uchar>(bytes[1]) != 0xD8 ||
        static_cast<uchar>(bytes[2]) != 0xFF)
        return false;
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&device, QByteArrayLiteral("jpeg"));
    readOnlyAsGivenFormat(reader);
    if (!reader.canRead())
        return false;
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty();
}

// Written beside the target under a name of its own and renamed into place, so a reader sees the old
// file, no file, or the whole new one; two lists storing the same id both succeed (the last rename
// wins). Not synced to disk: a cache file has to be whole, not durable, and a sync per picture kept
// the next request waiting for the disk, milliseconds a thumbnail.
bool storeFile(const QString& path, const QByteArray& bytes)
{
    static std::atomic<quint64> Counter{0};
    // The writer's process id in the name tells a stale part file from one being written.
    const QString part = path + QStringLiteral(".%1-%2.part").arg(QCoreApplication::applicationPid()).arg(++Counter);
    QFile file(part);
    // NewOnly: never write into someone else's file. What a user looked at is theirs alone (rw-------).
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (written && std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    QFile::remove(part);
    return false;
}

// Why folder is not a cache folder the program may use; empty when it is, or when it is not there (a
// cache that could not be made simply stays empty). ownerFolder: the written half, whose owner the
// cache folder must have.
QString folderProblem(const QString& folder, const QString& ownerFolder)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return {};
    QString what;
    if (S_ISLNK(st.st_mode)) {
        what = QStringLiteral("是一个链接");
    } else if (!S_ISDIR(st.st_mode)) {
        what = QStringLiteral("不是文件夹");
    } else {
        struct stat owner = {};
        if (::stat(QFile::encodeName(ownerFolder).constData(), &owner) == 0 && owner.st_uid != st.st_uid)
            what = QStringLiteral("属于另一个用户");
    }
    if (what.isEmpty())
        return {};
    return QStringLiteral("缩略图缓存文件夹 %1 %2，程序不会在其中写入或删除文件。本次运行不保存缩略图。")
        .arg(QDir::toNativeSeparators(folder), what);
}

} // namespace

ThumbnailCache::ThumbnailCache(const Settings& settings, HttpClient* http)
    : m_settings(&settings), m_folder(settings.cacheFolder()), m_http(http)
{
    const bool program = settings.folderMode() == FolderMode::Program;
    // No trailing slash: a link in the folder's place is looked at, not followed.
    const QString folder = QDir::cleanPath(m_folder);
    struct stat st = {};
    if (program && ::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); // failure is ignored
    m_problem = folderProblem(folder, settings.folders().stateFolder());
    if (!program || !m_problem.isEmpty())
        return;
    // No fetcher of this process exists yet, so none of its part files can be in the middle of a
    // write. Tools that only read leave the folder to the client that may be running on it.
    sweepStalePartFiles(m_folder);
}

ThumbnailCache::ThumbnailCache(QString folder, HttpClient* http)
    : m_settings(nullptr), m_folder(std::move(folder)), m_http(http)
{
}

ThumbnailCache::~ThumbnailCache()
{
    try {
        stopFetchers();
    } catch (...) {
    }
    if (m_settings && m_settings->folderMode() == FolderMode::Program && !m_settings->cacheEnabled())
        clear();
}

void ThumbnailCache::stopFetchers()
{
    if (m_loader)
        m_loader->stopAll();
}

std::size_t ThumbnailCache::runningFetchers() const
{
    return m_loader ? m_loader->count() : 0;
}

ThumbnailFetcher* ThumbnailCache::newFetcher()
{
    if (!m_loader) {
        if (!m_http) {
            m_ownHttp = std::make_unique<HttpClient>(m_settings ? NetworkLimits::fromSite(m_settings->site())
                                                                : NetworkLimits());
            m_http = m_ownHttp.get();
        }
        m_loader = std::make_unique<PictureLoader>(*m_http);
    }
    // The pool's thread knows the file is whole: it reads and scales the picture too.
    ThumbnailFetcher::ReadyFn ready;
    if (m_thumbnailReady)
        ready = [this, report = m_thumbnailReady, failed = m_thumbnailFailed,
                 size = m_thumbnailSize](const QString& id) {
            QImage picture = thumbnail(id, size);
            if (!picture.isNull()) {
                report(id, picture);
                return;
            }
            // A file that does not decode (a header claiming a picture too large to decode, a body
            // that breaks off) fails like a picture that did not come, and goes: F5 fetches it anew.
            discard(id);
            if (failed)
                failed(id);
        };
    // A folder that is not used gets a fetcher that fetches nothing.
    return m_loader->newFetcher(m_problem.isEmpty() ? this : nullptr, std::move(ready), m_thumbnailFailed);
}

bool ThumbnailCache::contains(const QString& id) const
{
    const QString file = path(id);
    return !file.isEmpty() && QFileInfo(file).isFile();
}

bool ThumbnailCache::store(const QString& id, const QByteArray& bytes) const
{
    const QString file = path(id);
    return !file.isEmpty() && isJpeg(bytes) && storeFile(file, bytes);
}

bool ThumbnailCache::load(const QString& id, QImage& picture) const
{
    const QString file = path(id);
    if (file.isEmpty() || !QFileInfo::exists(file))
        return false;
    const QImage image = readPictureFile(file, "jpeg");
    if (image.isNull())
        return false;
    picture = image;
    return true;
}

bool ThumbnailCache::loadFitted(const QString& id, QSize fitIn, QImage& picture) const
{
    const QString file = path(id);
    if (file.isEmpty())
        return false;
    QImage image = readPictureFile(file, "jpeg", fitIn);
    if (image.isNull())
        return false;
    picture = std::move(image);
    return true;
}

QImage ThumbnailCache::thumbnail(const QString& id, QSize size) const
{
    const QString file = path(id);
    if (file.isEmpty())
        return {};
    // Decoded at no more than twice the size, then scaled smoothly the rest of the way: a huge file
    // costs neither the time nor the memory of its whole picture.
    const QImage picture = readPictureFile(file, "jpeg", size * 2);
    if (picture.isNull())
        return {};
    // Fitted in size with its shape kept: a 300 x 220 picture is not stretched to a square.
    const QSize fitted = picture.size().scaled(size, Qt::KeepAspectRatio);
    return picture.size() == fitted ? picture : picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ThumbnailCache::discard(const QString& id) const
{
    if (const QString file = path(id); !file.isEmpty())
        QFile::remove(file); // failure is ignored: the next reading fails the same way
}

void ThumbnailCache::clear()
{
    if (!m_problem.isEmpty())
        return;
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        if (cacheFileName().match(name).hasMatch())
            QFile::remove(m_folder + name); // failure is ignored: the file stays
    // Gone once it is empty; the next start makes it again.
    QDir().rmdir(QDir::cleanPath(m_folder));
}
