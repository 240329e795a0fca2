#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

#include "store/trustedhosts.h"

#include <functional>

class Favorites;
class ItemModel;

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

    // Opens the item's page, or says why not (linkRefused).
    void open(const QString& id);
    // Opens an address from the platform's answer (an item's shop), checked as an item's page is.
    void openLink(const QString& address);
    // An item kept already is not stored again; the favourites say so.
    void addFavorite(const QString& id);
    // The table row goes first: when the delete fails the row stays, still a favourite, and the error
    // is said. Whether the favourite went.
    bool removeFavorite(const QString& id);

Q_SIGNALS:
    // A favourite could not be stored or removed: the database's reason.
    void errorOccurred(const QString& text);
    // An address was not opened: why, in a sentence for the user.
    void linkRefused(const QString& text);

private:
    ItemModel& m_items;
    Favorites& m_favorites;
    TrustedHosts m_linkHosts;
    OpenUrlFn m_openUrl;
};
