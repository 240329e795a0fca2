#pragma once
#include "thumbnails/thumbnailfetcher.h"

#include <QImage>
#include <QString>

class Settings;

// The thumbnail cache folder (temp/ in the app folder: one "<id>.jpg" per item) and the fetchers that
// fill it, one per list, with their registry. A program creates the folder and sweeps what a crashed
// run left; at exit it stops the fetchers and, unless the cache is to be kept, sends the folder to
// the trash.
class ThumbnailCache {
public:
    // settings must outlive the cache: its flag decides at exit whether the folder is kept.
    explicit ThumbnailCache(const Settings& settings);
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    const QString& folder() const { return m_folder; }
    // The cache file of an item's thumbnail; empty when the id names none.
    QString path(const QString& id) const
    {
        const QString name = thumbnailFileName(id);
        return name.isEmpty() ? QString() : m_folder + name;
    }
    // The cached thumbnail of the item; false (picture as it was) when there is none.
    bool load(const QString& id, QImage& picture) const;
    // Removes the cached files and sends the folder to the trash.
    void clear();

    // Sets where finished thumbnails are reported (called from fetcher threads).
    void setThumbnailReady(ThumbnailFetcher::ReadyFn fn) { m_thumbnailReady = std::move(fn); }
    // Sets where pictures that could not be fetched are reported (called from fetcher threads).
    void setThumbnailFailed(ThumbnailFetcher::ReadyFn fn) { m_thumbnailFailed = std::move(fn); }
    // Creates a fetcher and registers it (the first two steps of every list loader); it starts when
    // its caller has queued the list's pictures.
    ThumbnailFetcher* newFetcher();
    void stopFetchers() { m_fetchers.stopWorkers(); }
    std::size_t runningFetchers() const { return m_fetchers.count(); }

    // Moves a folder to the desktop's trash; false when it could not.
    static bool moveToTrash(const QString& path);

private:
    const Settings& m_settings;
    const QString m_folder;
    ThumbnailFetcher::ReadyFn m_thumbnailReady;
    ThumbnailFetcher::ReadyFn m_thumbnailFailed;
    WorkerRegistry m_fetchers;
};
