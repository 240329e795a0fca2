#include "thumbnails/thumbnailcache.h"

#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

ThumbnailCache::ThumbnailCache(const Settings& settings) : m_settings(settings), m_folder(settings.cacheFolder())
{
    if (settings.folderMode() != FolderMode::Program)
        return;
    if (!QFileInfo::exists(m_folder))
        QDir().mkdir(m_folder); // failure is ignored: the cache simply stays empty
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
    auto fetcher =
        std::make_unique<ThumbnailFetcher>(m_fetchers, m_folder, m_thumbnailReady, options, m_thumbnailFailed);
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
    QDir dir(m_folder);
    if (dir.exists()) {
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names)
            QFile::remove(m_folder + name);
    }
    if (QFileInfo::exists(m_folder))
        moveToTrash(m_folder);
}

bool ThumbnailCache::moveToTrash(const QString& path)
{
    // Without the desktop's data folder Qt would move the folder into the working directory.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome + QStringLiteral("/Trash")))
        return false;
    return QFile::moveToTrash(QDir::cleanPath(path));
}
