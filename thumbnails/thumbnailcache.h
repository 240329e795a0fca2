#pragma once
#include "thumbnails/thumbnailfetcher.h"

#include <QImage>
#include <QString>

class Settings;

// The thumbnail cache folder (temp/ in the app folder's written half: one file per item, named by
// thumbnailFileName) and the fetchers that fill it, one per list, with their registry. A program makes
// the folder for its user alone and sweeps what a crashed run left; at exit it stops the fetchers and,
// unless the cache is to be kept, removes the files the cache made.
//
// The folder is used only when it is a real folder of the written half's owner. A link in its place
// (temp -> some other folder) would have pictures written into, and at exit files deleted from, a folder
// the program does not own, and so would a folder of another user: such a cache is left alone for the
// run. Nothing is fetched or kept on disk, the rows show the stand-by picture, and problem() says why.
class ThumbnailCache {
public:
    // settings must outlive the cache: its flag decides at exit whether the folder is kept.
    explicit ThumbnailCache(const Settings& settings);
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    const QString& folder() const { return m_folder; }
    // Why the cache folder is not used, in words for the user; empty when it is used.
    const QString& problem() const { return m_problem; }
    // The cache file of an item's thumbnail; empty when the id names none or the folder is not used.
    QString path(const QString& id) const
    {
        const QString name = m_problem.isEmpty() ? thumbnailFileName(id) : QString();
        return name.isEmpty() ? QString() : m_folder + name;
    }
    // The cached thumbnail of the item; false (picture as it was) when there is none.
    bool load(const QString& id, QImage& picture) const;
    // Removes the cache's own files (thumbnails and unfinished part files, known by the names the cache
    // gives them) and then the folder if nothing else is in it. Nothing else is touched.
    void clear();
    // Whether a file name is one the cache makes.
    static bool isCacheFileName(const QString& name);

    // Sets where finished thumbnails are reported (called from fetcher threads).
    void setThumbnailReady(ThumbnailFetcher::ReadyFn fn) { m_thumbnailReady = std::move(fn); }
    // Sets where pictures that could not be fetched are reported (called from fetcher threads).
    void setThumbnailFailed(ThumbnailFetcher::ReadyFn fn) { m_thumbnailFailed = std::move(fn); }
    // Creates a fetcher and registers it (the first two steps of every list loader); it starts when
    // its caller has queued the list's pictures.
    ThumbnailFetcher* newFetcher();
    void stopFetchers() { m_fetchers.stopWorkers(); }
    std::size_t runningFetchers() const { return m_fetchers.count(); }

private:
    const Settings& m_settings;
    const QString m_folder;
    QString m_problem;
    ThumbnailFetcher::ReadyFn m_thumbnailReady;
    ThumbnailFetcher::ReadyFn m_thumbnailFailed;
    WorkerRegistry m_fetchers;
};
