#pragma once
#include "store/records.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSqlQuery;

// The favourites: the table `info` in data/data.db, on a connection of its own, and the ids of the
// favourites on screen (their rows offer 删除 in place of 收藏). Values are always bound, never
// spliced into the SQL.
class Favorites {
public:
    // Shows a plain message box (caption, text); the core has no widgets of its own.
    using MessageFn = std::function<void(const QString& caption, const QString& text)>;

    // Opens databasePath when it exists; a missing or unreadable database makes every operation
    // throw TessalyError with the reason.
    explicit Favorites(const QString& databasePath, MessageFn showMessage = {});
    ~Favorites();
    Favorites(const Favorites&) = delete;
    Favorites& operator=(const Favorites&) = delete;

    bool isOpen() const { return m_databaseOpen; }

    // Makes an empty favourites database at path, where there is none yet. It appears whole, with its
    // table and every column, or not at all. Throws TessalyError naming the file.
    static void createDatabase(const QString& path);

    // Test, then insert; shows "收藏商品成功！" when a row was added and "该商品已在收藏夹中" when the
    // table holds the item already. Database errors throw.
    void add(const Item& item);
    // Deletes the rows first; only on success the id leaves the listed ids. Database errors throw.
    void remove(const QString& id);
    // Every row of the table, in the order the database returns them. Database errors throw; rows
    // read before the failure are handed to onRow already.
    void read(const std::function<void(std::unique_ptr<Item>)>& onRow);

    // Whether the table holds the item, as this client last read or wrote it: the ids are read once,
    // at the first call, and kept in step by add and remove. A database that cannot be read holds
    // none. For the rows to mark what is kept, at every paint, without a query each.
    bool isStored(const QString& id);

    // The favourites listed on screen.
    bool isListed(const QString& id) const { return m_listedIds.contains(id); }
    const QStringList& listedIds() const { return m_listedIds; }
    void markListed(const QStringList& ids) { m_listedIds << ids; }
    void clearListed() { m_listedIds.clear(); }

private:
    QSqlQuery& query();
    // Adds the columns of kFavoritesAddedColumns the table lacks; a file that cannot take them (one
    // the user may only read) is used with its first thirteen.
    void addMissingColumns();

    MessageFn m_showMessage;
    QString m_connectionName;
    bool m_databaseOpen = false;
    QString m_databaseError;
    std::unique_ptr<QSqlQuery> m_query;
    QStringList m_listedIds;
    QSet<QString> m_storedIds;
    bool m_storedIdsRead = false;
    bool m_hasAddedColumns = false;
};
