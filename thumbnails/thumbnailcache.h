#pragma once
#include "thumbnails/thumbnailfetcher.h"

#include <memory>

#include <QByteArray>
#include <QCryptographicHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <algorithm>

class HttpClient;
class PictureLoader;
class Settings;

// The thumbnail cache folder (temp/ in the app folder's written half: one JPEG file per item, named by
// fileName) and the fetchers that fill it, one per list, with their registry. Only the cache names,
// writes, reads and removes its files: fetchers hand it the bytes they downloaded, readers ask it for
// the picture. A program makes the folder for its user alone and sweeps what a crashed run left; at
// exit it stops the fetchers and, unless the cache is to be kept, removes the files the cache made.
//
// The folder is used only when it is a real folder of the written half's owner. A link in its place
// (temp -> some other folder) would have pictures written into, and at exit files deleted from, a folder
// the program does not own, and so would a folder of another user: such a cache is left alone for the
// run. Nothing is fetched or kept on disk, the rows show the stand-by picture, and problem() says why.
class ThumbnailCache {
public:
    // settings must outlive the cache: its flag decides at exit whether the folder is kept. http is the
    // program's client, which outlives the cache; without one the cache makes its own on the site's
    // limits when it first fetches.
    explicit ThumbnailCache(const Settings& settings, HttpClient* http = nullptr);
    // A cache on a folder that is there (its path ending with a slash), used as it is: nothing is
    // made, swept or removed, and without a client its fetchers get the default limits.
    explicit ThumbnailCache(QString folder, HttpClient* http = nullptr);
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The name of an item's thumbnail in the folder: "<id>.jpg" for an id of decimal digits, as the
    // cache has always named them; any other id is named by a hash of its text ("x" and 32 hexadecimal
    // digits of its SHA-256), so no character of an id can reach the file system. Empty for an empty id.
    static QString fileName(const QString& id)
    {
        if (id.isEmpty())
            return {};
        const bool digits = std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (digits)
            return id + QStringLiteral(".jpg");
        const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
        return u'x' + QString::fromLatin1(hash) + QStringLiteral(".jpg");
    }

    const QString& folder() const { return m_folder; }
    // Why the cache folder is not used, in words for the user; empty when it is used.
    const QString& problem() const { return m_problem; }
    // The cache file of an item's thumbnail; empty when the id names none or the folder is not used.
    QString path(const QString& id) const
    {
        const QString name = m_problem.isEmpty() ? fileName(id) : QString();
        return name.isEmpty() ? QString() : m_folder + name;
    }
    // Whether the item's thumbnail is in the folder.
    bool contains(const QString& id) const;
    // Stores a downloaded thumbnail (any thread): only a JPEG, and so that a reader finds the old
    // file, no file, or the whole new one. False, with nothing left behind, when it is not stored.
    bool store(const QString& id, const QByteArray& bytes) const;
    // The cached thumbnail of the item; false (picture as it was) when there is none.
    bool load(const QString& id, QImage& picture) const;
    // The same, decoded at no more than fitIn (its aspect kept), so a huge file is never decoded whole.
    bool loadFitted(const QString& id, QSize fitIn, QImage& picture) const;
    // Removes the cache's own files (thumbnails and unfinished part files, known by the names the cache
    // gives them) and then the folder if nothing else is in it. Nothing else is touched.
    void clear();

    // The cached thumbnail of the item scaled to fit in size, its aspect kept (any thread); null when
    // there is none.
    QImage thumbnail(const QString& id, QSize size) const;
    // Removes the item's cache file (any thread): one that does not decode, so the next list that
    // wants it fetches it anew.
    void discard(const QString& id) const;

    using ThumbnailReadyFn = std::function<void(const QString& id, const QImage& thumbnail)>;
    // Sets where finished thumbnails are reported (called from the picture loader's pool), each with its
    // picture read from the cache file and scaled to fit in size there, so that the receiver neither reads nor
    // decodes.
    void setThumbnailReady(QSize size, ThumbnailReadyFn fn)
    {
        m_thumbnailSize = size;
        m_thumbnailReady = std::move(fn);
    }
    // Sets where pictures that could not be fetched are reported (from the UI thread or the pool).
    void setThumbnailFailed(ThumbnailFetcher::ReadyFn fn) { m_thumbnailFailed = std::move(fn); }
    // Creates the fetcher of a list (on the thread whose event loop runs the HTTP client); it starts
    // when its caller has queued the list's pictures, and then the lists started before it give way.
    ThumbnailFetcher* newFetcher();
    // Stops every fetcher and waits for the pictures being stored.
    void stopFetchers();
    std::size_t runningFetchers() const;

private:
    const Settings* const m_settings;
    const QString m_folder;
    QString m_problem;
    QSize m_thumbnailSize;
    ThumbnailReadyFn m_thumbnailReady;
    ThumbnailFetcher::ReadyFn m_thumbnailFailed;
    HttpClient* m_http;
    // Made when the first list is: the client of its own (when none was given), then the loader on it.
    std::unique_ptr<HttpClient> m_ownHttp;
    std::unique_ptr<PictureLoader> m_loader;
};
