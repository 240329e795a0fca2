#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

#include "store/trustedhosts.h"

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
    // the http and https addresses an item's page is opened at on the hosts linkHosts trusts, nothing
    // else.
    ItemActions(ItemModel& items, Favorites& favorites, TrustedHosts linkHosts, OpenUrlFn openUrl,
                QObject* parent = nullptr);

    // The item of that row (the first row of the id when the row no longer holds it); a list may
    // hold two rows of one id, and each acts on its own record. Opens its page, or says why not
    // (linkRefused).
    void open(const QString& id, int row = -1);
    // Opens an address from the platform's answer (an item's shop), checked as an item's page is.
    void openLink(const QString& address);
    // Whether an address from the platform's answer may be opened or passed on, as openLink checks
    // it; why not in why.
    QUrl trusted(const QString& address, QString* why) const;
    // An item kept already is not stored again; the favourites say so. The row as for open.
    void addFavorite(const QString& id, int row = -1);
    // The table row goes first: when the delete fails the row stays, still a favourite, and the error
    // is said. Whether the favourite went.
    bool removeFavorite(const QString& id);

Q_SIGNALS:
    // A favourite could not be stored or removed: the database's reason.
    void errorOccurred(const QString& text);
    // An address was not opened: why, in a sentence for the user.
    void linkRefused(const QString& text);

private:
    const Item* recordOf(const QString& id, int row) const;

    ItemModel& m_items;
    Favorites& m_favorites;
    TrustedHosts m_linkHosts;
    OpenUrlFn m_openUrl;
};
