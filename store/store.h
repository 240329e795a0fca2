#pragma once
#include "store/thumbnailfetcher.h"
#include "store/records.h"
#include "store/sitesettings.h"
#include "store/zipfile.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QSqlQuery;

// The one shared store: folders, settings, the lists the views share, the worker registry, the
// favourites query, and the request, cipher and cache services.
class Store {
public:
    // Shows a plain message box (caption, text); the core has no widgets of its own.
    using MessageFn = std::function<void(const QString& caption, const QString& text)>;

    // The program manages its folder (cache folder, flag file, cache wiped at exit); tools that only
    // read through the store (tessaly-cli) leave the folder as it is.
    enum class FolderMode { Program, ReadOnlyTool };

    // folder ends with a slash. Reads the archived settings (undecodable quick links throw
    // TessalyError), the credit pictures and the local flag file, which it writes on a first run
    // (failure to write throws).
    Store(ZipFile& archive, const SiteSettings& site, const QString& folder, MessageFn showMessage = {},
            FolderMode mode = FolderMode::Program);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // --- settings
    QByteArray cipherKey;
    QString appPath;
    QString tempPath;
    QString appKey;    // stored form, decoded at each use
    QString appSecret; // stored form, decoded at each use
    QString nickName;  // stored form, decoded at each use
    QString womenswearUrl, menswearUrl, crownShopsUrl, similarItemsUrl;
    QString captionText;
    QString homeKeyword;
    bool cacheEnabled = false;
    int previewLeft = 0;
    Item selectedItem;

    const SiteSettings& site() const { return m_site; }
    ZipFile& archive() { return m_archive; }

    void loadArchiveSettings();
    void loadLocalSettings();
    void saveLocalSettings();

    // --- cipher
    QString decodeStoredValue(const QString& stored) const;      // text in the code page, as QString
    QByteArray decodeStoredBytes(const QString& stored) const;  // the raw plain bytes

    // --- request services (parameter lists hold bytes: UTF-8 keyword and nick, ASCII otherwise)
    static void sortParams(QList<QByteArray>& params);
    QByteArray signRequest(const QList<QByteArray>& params) const;
    QByteArray buildRequestUrl(const QList<QByteArray>& params) const;
    // The same with the plain secret and the gateway's base address given.
    static QByteArray signWithSecret(const QList<QByteArray>& params, const QByteArray& secret);
    static QByteArray buildUrlFrom(const QByteArray& base, const QList<QByteArray>& params);
    static QByteArray UrlEncode(const QByteArray& text);

    // --- items on screen
    std::vector<std::unique_ptr<Item>> items;
    void appendItem(std::unique_ptr<Item> item);
    void clearItemRecords();
    // Copies the first record with that id into target; leaves target as it was when there is none.
    bool findItem(const QString& id, Item& target) const;
    // The first record with that id, or null; the pointer stays valid until the record is removed.
    const Item* itemById(const QString& id) const;
    Item* itemById(const QString& id);
    // The same, trying the record at position hint first; hint is set to where the record was found.
    // Exact whatever hint holds: a record at the hint counts only while no two records share an id.
    const Item* itemById(const QString& id, qsizetype& hint) const;
    void RemoveItem(const QString& id);
    // Position of the first record with that id in items, -1 when there is none.
    qsizetype itemIndex(const QString& id) const { return m_firstIndex.value(id, -1); }

    // --- categories read during the run
    std::vector<std::unique_ptr<Category>> categories;

    // --- credit pictures, levels 1 to 20
    struct CreditIconEntry {
        qint32 Level = 0;
        GifPicture picture;
    };
    std::vector<CreditIconEntry> creditIcons;
    void loadCreditIcons();
    // Null when no entry has that level or its picture is empty.
    const QImage* creditIcon(qint32 level) const;

    // --- favourites
    QStringList favoriteIds;
    bool isFavorite(const QString& id) const;
    void removeFavoriteId(const QString& id);
    // Test, then insert; shows "收藏商品成功！" when a row was added. Database errors throw.
    void addFavorite(const QString& id);
    // Deletes the rows first; only on success the id leaves favoriteIds. Database errors throw.
    void deleteFavorite(const QString& id);
    // Every row of the table, in the order the database returns them. Database errors throw; rows
    // read before the failure are handed to onRow already.
    void readFavorites(const std::function<void(std::unique_ptr<Item>)>& onRow);
    bool hasFavoritesDatabase() const { return m_databaseOpen; }

    // --- workers and cache
    WorkerRegistry workers;
    // Sets where finished thumbnails are reported (called from worker threads).
    void setThumbnailReady(ThumbnailFetcher::ReadyFn fn) { m_thumbnailReady = std::move(fn); }
    // Creates a worker and registers it (the first two steps of every list loader).
    ThumbnailFetcher* newWorker();
    void stopWorkers() { workers.stopWorkers(); }
    QString cachePath(const QString& id) const { return tempPath + id + QStringLiteral(".jpg"); }
    bool LoadThumbnail(const QString& id, QImage& picture);
    void clearTempCache();
    static bool deleteFolder(const QString& path);
    static void hidePath(const QString& path);

    // --- rows
    // Splits a title at limit pixels: the first line ends before the character that crosses it, the
    // second keeps the crossing character and drops the rest. Leaves both as they were when the
    // whole title fits.
    static void SplitTitle(const QString& title, QString& first, QString& second, int limit,
                           const std::function<int(QChar)>& charWidth);

private:
    QSqlQuery& Query();
    void rebuildIndex();

    ZipFile& m_archive;
    SiteSettings m_site;
    MessageFn m_showMessage;
    FolderMode m_mode;
    ThumbnailFetcher::ReadyFn m_thumbnailReady;
    QHash<QString, qsizetype> m_firstIndex; // id -> position of its first record in items
    qsizetype m_duplicateIds = 0;           // records whose id an earlier record has already
    QString m_connectionName;
    bool m_databaseOpen = false;
    QString m_databaseError;
    QImage m_placeholder;
    std::unique_ptr<QSqlQuery> m_favoritesQuery;
};
