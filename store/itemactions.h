#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class Favorites;
class ItemModel;
struct Item;

// What the user asks of a listed item: open its page, keep it in the favourites, or take it out of
// them. The list's rows and the favourites table stay in step: an item removed from the favourites
// leaves the list it was listed in.
class ItemActions : public QObject {
    Q_OBJECT
public:
    using OpenUrlFn = std::function<void(const QUrl&)>;

    // What the actions are handed stays owned by the caller and must outlive them. openUrl receives
    // the http and https addresses an item's page is opened at, nothing else.
    ItemActions(ItemModel& items, Favorites& favorites, OpenUrlFn openUrl, QObject* parent = nullptr);

    // The item of that row (the first row of the id when the row no longer holds it); a list may
    // hold two rows of one id, and each acts on its own record.
    void open(const QString& id, int row = -1);
    // An item kept already is not stored again; the favourites say so. The row as for open.
    void addFavorite(const QString& id, int row = -1);
    // The table row goes first: when the delete fails the row stays, still a favourite, and the error
    // is said. Whether the favourite went.
    bool removeFavorite(const QString& id);

Q_SIGNALS:
    // A favourite could not be stored or removed: the database's reason.
    void errorOccurred(const QString& text);

private:
    const Item* recordOf(const QString& id, int row) const;

    ItemModel& m_items;
    Favorites& m_favorites;
    OpenUrlFn m_openUrl;
};
