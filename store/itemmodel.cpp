/*
 * Holds the listed items as rows for a Qt view and answers what to show of each. Beside the vector
 * of rows, an index gives the first row of each id; removals and sorts mark it stale, and the next
 * lookup rebuilds it. Thumbnails and price checks that arrive later find their rows by id and
 * announce just the roles they touch. Appended rows go to the end, then move to where the chosen
 * sort puts them. Whether an item is a favourite is not kept here but asked of Favorites at each
 * read.
 */
#include "store/itemmodel.h"

#include "store/favorites.h"
#include "store/numbers.h"
#include "store/pricechange.h"
#include "store/richtext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// Each row is held by pointer, so a sort moves pointers and the Item stays at its address.
struct ItemModel::Row {
    Item item;
    // Place in the order of appending, counted from the last clear; sorting by a negative column
    // brings this order back.
    qint64 arrival = 0;
    ThumbnailState thumbnail = ThumbnailWaiting;
};

namespace {

// What the description says of a kept item, as its row's mark does.
const QString kFavoriteMark = QStringLiteral("已收藏");

} // namespace

ItemModel::ItemModel(Favorites& favorites, QObject* parent) : QAbstractListModel(parent), m_favorites(favorites) {}

ItemModel::~ItemModel() = default;

int ItemModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ItemModel::data(const QModelIndex& index, int role) const
{
    // Turns away an index of another model or past the last row, which the unchecked subscript
    // below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = *m_rows[static_cast<std::size_t>(index.row())];
    const Item& item = row.item;
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return item.title;
    case Qt::DecorationRole:
        return row.thumbnail == ThumbnailReady ? QVariant(item.picture) : QVariant();
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole:
        return rowText(item, role);
    case IdRole:
        return item.id;
    case PriceRole:
        return item.price;
    case PriceBeforePromotionsRole:
        return item.priceBeforePromotions;
    case SellerRole:
        return item.sellerNick;
    case CreditRole:
        return item.credit;
    case VolumeRole:
        return item.volume;
    case LocationRole:
        return item.location;
    case CouponInfoRole:
        return item.couponInfo;
    case CouponAmountRole:
        return item.couponAmount;
    case TmallRole:
        return item.tmall;
    case ClickUrlRole:
        return item.clickUrl;
    case ShopClickUrlRole:
        return item.shopClickUrl;
    case FavoriteRole:
        // Also true for a kept item that turns up in other results, whereas ListedFavoriteRole
        // covers just the ids marked as listed.
        return isFavorite(item.id);
    case ListedFavoriteRole:
        return m_favorites.isListed(item.id);
    case ThumbnailStateRole:
        return int(row.thumbnail);
    case PriceChangeRole:
        return priceChangeText(item);
    default:
        return {};
    }
}

QHash<int, QByteArray> ItemModel::roleNames() const
{
    // Starts from Qt's own names, so that the standard roles stay reachable by name beside the
    // ones added here.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    const std::pair<int, const char*> own[] = {
        {IdRole, "id"},
        {TitleRole, "title"},
        {PriceRole, "price"},
        {PriceBeforePromotionsRole, "priceBeforePromotions"},
        {SellerRole, "seller"},
        {CreditRole, "credit"},
        {VolumeRole, "volume"},
        {LocationRole, "location"},
        {CouponInfoRole, "couponInfo"},
        {CouponAmountRole, "couponAmount"},
        {TmallRole, "tmall"},
        {ClickUrlRole, "clickUrl"},
        {ShopClickUrlRole, "shopClickUrl"},
        {FavoriteRole, "favorite"},
        {ListedFavoriteRole, "listedFavorite"},
        {ThumbnailStateRole, "thumbnailState"},
        {PriceChangeRole, "priceChange"},
    };
    for (const auto& [role, name] : own)
        names.insert(role, name);
    return names;
}

// The final text fills its four places in a single arg call, so a title that itself contains "%2"
// is shown as it is and does not swallow the price.
QString ItemModel::rowText(const Item& item, int role) const
{
    if (role == Qt::AccessibleDescriptionRole) {
        // The keys as the list's own actions have them.
        const QString favourite =
            m_favorites.isListed(item.id) ? QStringLiteral("删除 (Delete)") : QStringLiteral("收藏 (Ctrl+D)");
        QString description = QStringLiteral("去看看 (Enter)，") + favourite;
        if (isFavorite(item.id))
            description += QStringLiteral("，") + kFavoriteMark;
        return description;
    }
    if (role == Qt::ToolTipRole) {
        // What today's affiliate search tells beyond the row's columns; nothing for other rows.
        QStringList lines;
        if (item.tmall)
            lines << QStringLiteral("天猫");
        if (!item.couponInfo.isEmpty())
            lines << QStringLiteral("优惠券：") + item.couponInfo;
        // A tooltip takes text that looks like markup for rich text: the coupon is the platform's.
        return richTextOf(lines.join(u'\n'));
    }
    // The row's own labels, in the order a reader meets them on screen.
    return QStringLiteral("%1，淘宝价：%2，掌柜：%3，30天销售记录：%4")
        .arg(item.title, item.price, item.sellerNick, QString::number(item.volume));
}

bool ItemModel::isFavorite(const QString& id) const
{
    // The listed ids come first because they are in memory, while the first isStored call reads
    // the table.
    return m_favorites.isListed(id) || m_favorites.isStored(id);
}

void ItemModel::append(QList<Item> records)
{
    if (records.isEmpty())
        return;
    // The loop below extends the index row by row, which is right only if the positions already in
    // it are current.
    if (m_indexStale)
        rebuildIndex();
    const int first = rowCount();
    // The last row is inclusive: with 3 rows present and 2 new ones the range is 3 to 4.
    beginInsertRows(QModelIndex(), first, first + int(records.size()) - 1);
    m_rows.reserve(m_rows.size() + std::size_t(records.size()));
    for (Item& record : records) {
        auto row = std::make_unique<Row>();
        row->item = std::move(record);
        row->arrival = m_arrivals++;
        // The size is read before the row is pushed, so it is the row's own position. Ids a, b, a
        // give a at 0, b at 1 and one duplicate.
        if (!m_firstRow.contains(row->item.id))
            m_firstRow.insert(row->item.id, int(m_rows.size()));
        else
            ++m_duplicateIds;
        m_rows.push_back(std::move(row));
    }
    endInsertRows();
    // The sort is stable, so new rows that tie with older ones come after them.
    if (m_sortColumn >= 0)
        sort(m_sortColumn, m_sortOrder);
}

void ItemModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_firstRow.clear();
    // The emptied index matches the emptied rows. The sort column is left alone, so the next
    // append is sorted the same way.
    m_indexStale = false;
    m_duplicateIds = 0;
    m_arrivals = 0;
    endResetModel();
}

bool ItemModel::remove(const QString& id)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    // Later rows have moved up by one. This is set before endRemoveRows because a slot that runs
    // on its signal may look up an id.
    m_indexStale = true;
    endRemoveRows();
    return true;
}

// Const because lookups call it: the index and the duplicate count are a cache worked out from
// m_rows alone.
void ItemModel::rebuildIndex() const
{
    m_firstRow.clear();
    m_duplicateIds = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_firstRow.contains(m_rows[i]->item.id))
            m_firstRow.insert(m_rows[i]->item.id, int(i));
        else
            ++m_duplicateIds;
    }
    m_indexStale = false;
}

int ItemModel::rowOf(const QString& id) const
{
    if (m_indexStale)
        rebuildIndex();
    return m_firstRow.value(id, -1);
}

const Item& ItemModel::item(int row) const
{
    // The row is not checked: callers must pass one from 0 to rowCount() - 1.
    return m_rows[static_cast<std::size_t>(row)]->item;
}

const Item* ItemModel::itemById(const QString& id) const
{
    const int row = rowOf(id);
    // The pointer outlives a sort, but not the removal of its row or a clear.
    return row < 0 ? nullptr : &item(row);
}

template <typename Change> void ItemModel::changeRowsOf(const QString& id, const QList<int>& roles, Change change)
{
    // This must come before m_duplicateIds is read, since the lookup may rebuild the index and
    // with it that count.
    const int first = rowOf(id);
    if (first < 0)
        return;
    // Only an id listed twice needs the walk through the rows after its first.
    const int last = m_duplicateIds == 0 ? first : rowCount() - 1;
    for (int row = first; row <= last; ++row) {
        Row& each = *m_rows[static_cast<std::size_t>(row)];
        if (each.item.id != id)
            continue;
        change(each);
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed, roles);
    }
}

void ItemModel::setThumbnail(const QString& id, const QImage& picture)
{
    // A null picture leaves the row's thumbnail and state as they were.
    if (picture.isNull())
        return;
    // A row only ever draws the thumbnail at its own size, so it keeps that size rather than the
    // decoded one, about a tenth of the memory; fitted in it, so the picture keeps its shape.
    const QSize fitted = picture.size().scaled(thumbnailSize, Qt::KeepAspectRatio);
    // The fitted size already has the picture's proportions, so ignoring them here just hits that
    // size exactly. In a box of 80 by 80, a picture of 400 by 200 would become 80 by 40.
    const QImage scaled =
        picture.size() == fitted ? picture : picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    changeRowsOf(id, {Qt::DecorationRole, ThumbnailStateRole}, [&scaled](Row& row) {
        row.item.picture = scaled;
        row.thumbnail = ThumbnailReady;
    });
}

void ItemModel::setThumbnailFailed(const QString& id)
{
    changeRowsOf(id, {ThumbnailStateRole}, [](Row& row) {
        // A failure that comes in late does not take away a picture the row already shows.
        if (row.thumbnail != ThumbnailReady)
            row.thumbnail = ThumbnailFailed;
    });
}

void ItemModel::favoriteChanged(const QString& id)
{
    // There is nothing to change in the row, as data() asks Favorites anew; the view only has to
    // be told to read these roles again.
    changeRowsOf(id, {FavoriteRole, ListedFavoriteRole, Qt::AccessibleDescriptionRole}, [](Row&) {});
}

void ItemModel::setPriceCheck(const QString& id, Item::PriceCheck check, const QString& currentPrice)
{
    changeRowsOf(id, {PriceChangeRole}, [&](Row& row) {
        row.item.priceCheck = check;
        row.item.currentPrice = currentPrice;
    });
}

void ItemModel::sort(int column, Qt::SortOrder order)
{
    // Remembered before the early return, so a sort chosen on an empty list still applies to the
    // rows appended later.
    m_sortColumn = column;
    m_sortOrder = order;
    const int n = rowCount();
    if (n < 2)
        return;
    // One key per row, read once and kept beside its row: the comparisons then touch no record and the
    // sort moves small pairs instead of rows.
    using Keyed = std::pair<qint64, int>;
    std::vector<Keyed> keyed(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row) {
        const Row& each = *m_rows[static_cast<std::size_t>(row)];
        keyed[static_cast<std::size_t>(row)] = {column < 0 ? each.arrival : sortKey(each.item, column), row};
    }
    // Descending sorts by the reversed comparison, so equal rows keep their order in both directions.
    if (order == Qt::AscendingOrder || column < 0)
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.first < b.first; });
    else
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return b.first < a.first; });

    // Must go out before any row moves, so that views can save the persistent indexes that are
    // remapped below.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRow(static_cast<std::size_t>(n));
    std::vector<std::unique_ptr<Row>> sorted;
    sorted.reserve(m_rows.size());
    for (int k = 0; k < n; ++k) {
        const int old = keyed[static_cast<std::size_t>(k)].second;
        // Maps old rows to new ones: keys 30, 10, 20 sorted ascending take old rows 1, 2, 0, so
        // newRow becomes 2, 0, 1.
        newRow[static_cast<std::size_t>(old)] = k;
        sorted.push_back(std::move(m_rows[static_cast<std::size_t>(old)]));
    }
    // Until this swap m_rows holds emptied pointers, so nothing may read a row during the loop
    // above.
    m_rows.swap(sorted);
    m_indexStale = true;
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // Both lists must run in parallel, since Qt replaces each entry of the first by the one at the
    // same position in the second. Selections and the current row follow their items this way.
    for (const QModelIndex& old : from)
        to.append(index(newRow[static_cast<std::size_t>(old.row())], old.column()));
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

qint32 ItemModel::sortKey(const Item& record, int column)
{
    switch (column) {
    case 0:
        return record.credit;
    case 1:
        // Prices compare as whole numbers, so 11.6 and 12.4 both count as 12 and keep their order.
        return wholePrice(record.price);
    case 2:
        return record.volume;
    case kPriceChangeColumn:
        // The limits fit 32 bits and stay below the maximum returned next, so a known change never
        // ties with a row that has none.
        if (const std::optional<qint64> change = priceChangeCents(record))
            return qint32(std::clamp<qint64>(*change, -2000000000, 2000000000));
        // Rows without a known change come last when ascending and first when descending.
        return std::numeric_limits<qint32>::max();
    default:
        return 0; // any other column leaves every row equal, so a sort keeps the order
    }
}

qint32 ItemModel::wholePrice(const QString& price)
{
    qint32 plainWhole = 0;
    if (plainWholeNumber(price, plainWhole))
        return plainWhole;
    bool ok = false;
    const double value = readDecimal(price, &ok);
    if (!ok)
        return 0;
    // Halves away from zero: 12.5 is 13. (glibc's "%.0f" would round 12.5 to even, giving 12.)
    const double whole = std::round(value);
    // Written as "not inside the range" because NaN fails both comparisons and so ends up here; a
    // test for "outside" would let it through to the cast, which is undefined for it.
    if (!(whole >= std::numeric_limits<qint32>::min() && whole <= std::numeric_limits<qint32>::max()))
        return 0; // too large for 32 bits, or not a number at all
    return static_cast<qint32>(whole);
}
