/*
 * Carries out what the user asks of a listed item, joining the model that supplies the record, the
 * favourites table and the function that opens addresses. A database error becomes a signal and
 * ends the action before the model is told, so rows follow the table.
 */
#include "store/itemactions.h"

#include "store/errors.h"
#include "store/favorites.h"
#include "store/itemmodel.h"
#include "store/webaddress.h"

ItemActions::ItemActions(ItemModel& items, Favorites& favorites, TrustedHosts linkHosts, OpenUrlFn openUrl,
                         QObject* parent)
    : QObject(parent), m_items(items), m_favorites(favorites), m_linkHosts(std::move(linkHosts)),
      m_openUrl(std::move(openUrl))
{
}

const Item* ItemActions::recordOf(const QString& id, int row) const
{
    // A sort or removal may have moved the item since the caller noted its row, so the id must
    // still match; the default of -1 goes straight to the lookup by id.
    if (row >= 0 && row < m_items.rowCount() && m_items.item(row).id == id)
        return &m_items.item(row);
    return m_items.itemById(id);
}

void ItemActions::open(const QString& id, int row)
{
    if (const Item* record = recordOf(id, row))
        openLink(record->clickUrl);
}

QUrl ItemActions::trusted(const QString& address, QString* why) const
{
    return trustedLink(address, m_linkHosts, why);
}

void ItemActions::openLink(const QString& address)
{
    QString why;
    const QUrl url = trusted(address, &why);
    // An empty address without a reason is passed over in silence.
    if (!why.isEmpty())
        Q_EMIT linkRefused(QStringLiteral("链接未打开：%1。").arg(why));
    else if (!url.isEmpty() && m_openUrl)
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
