#include "thumbnails/thumbnailcache.h"

#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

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

ThumbnailCache::ThumbnailCache(const Settings& settings) : m_settings(settings), m_folder(settings.cacheFolder())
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

ThumbnailCache::~ThumbnailCache()
{
    try {
        stopFetchers();
    } catch (...) {
    }
    if (m_settings.folderMode() == FolderMode::Program && !m_settings.cacheEnabled())
        clear();
}

ThumbnailFetcher* ThumbnailCache::newFetcher()
{
    DownloadOptions options;
    options.connectTimeoutMs = m_settings.site().connectTimeoutMs;
    options.totalTimeoutMs = m_settings.site().totalTimeoutMs;
    options.maxBodyBytes = m_settings.site().maxBodyBytes;
    options.caFile = QFile::encodeName(m_settings.site().trustedCaFile());
    // A folder that is not used gets a fetcher that fetches nothing.
    auto fetcher = std::make_unique<ThumbnailFetcher>(m_fetchers, m_problem.isEmpty() ? m_folder : QString(),
                                                      m_thumbnailReady, options, m_thumbnailFailed);
    ThumbnailFetcher* raw = fetcher.get();
    m_fetchers.registerWorker(WorkerEntry{raw->id(), std::move(fetcher)});
    return raw;
}

bool ThumbnailCache::load(const QString& id, QImage& picture) const
{
    const QString file = path(id);
    if (file.isEmpty() || !QFileInfo::exists(file))
        return false;
    QImage image;
    if (!image.load(file, "JPEG"))
        return false;
    picture = image;
    return true;
}

void ThumbnailCache::clear()
{
    if (!m_problem.isEmpty())
        return;
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        if (isCacheFileName(name))
            QFile::remove(m_folder + name); // failure is ignored: the file stays
    // Gone once it is empty; the next start makes it again.
    QDir().rmdir(QDir::cleanPath(m_folder));
}

bool ThumbnailCache::isCacheFileName(const QString& name)
{
    // "<digits>.jpg", "x<32 hex>.jpg", and the part file of either while it is written.
    static const QRegularExpression cacheName(QStringLiteral("^(?:\\d+|x[0-9a-f]{32})\\.jpg(?:\\.\\d+-\\d+\\.part)?$"));
    return cacheName.match(name).hasMatch();
}
