#include "store/itemactions.h"

#include "store/errors.h"
#include "store/favorites.h"
#include "store/itemmodel.h"
#include "store/webaddress.h"

ItemActions::ItemActions(ItemModel& items, Favorites& favorites, OpenUrlFn openUrl, QObject* parent)
    : QObject(parent), m_items(items), m_favorites(favorites), m_openUrl(std::move(openUrl))
{
}

const Item* ItemActions::recordOf(const QString& id, int row) const
{
    if (row >= 0 && row < m_items.rowCount() && m_items.item(row).id == id)
        return &m_items.item(row);
    return m_items.itemById(id);
}

void ItemActions::open(const QString& id, int row)
{
    const Item* record = recordOf(id, row);
    if (!record)
        return;
    if (const QUrl url = webAddress(record->clickUrl); !url.isEmpty() && m_openUrl)
        m_openUrl(url);
}

void ItemActions::addFavorite(const QString& id, int row)
{
    // A row without a record would only store an empty item under an empty id.
    const Item* record = recordOf(id, row);
    if (!record)
        return;
    try {
        m_favorites.add(*record);
    } catch (const TessalyError& e) {
        Q_EMIT errorOccurred(e.message());
        return;
    }
    m_items.favoriteChanged(id);
}

bool ItemActions::removeFavorite(const QString& id)
{
    try {
        m_favorites.remove(id);
    } catch (const TessalyError& e) {
        Q_EMIT errorOccurred(e.message());
        return false;
    }
    m_items.remove(id);
    return true;
}
