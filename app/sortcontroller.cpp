#include "app/sortcontroller.h"

#include "app/querycontroller.h"
#include "store/itemmodel.h"

#include <iterator>

namespace {

// The sort box's entries after the first ("默认排序", the order of the answer): the order each names.
struct SortEntry {
    int index;
    quint8 column;
    bool ascending;
};
constexpr SortEntry kSortEntries[] = {{1, 1, true}, {2, 1, false}, {3, 0, false}, {4, 2, false}};
constexpr const char* kSortCaptions[] = {"默认排序", "价格从低到高", "价格从高到低", "信用从高到低", "销量从高到低"};

// Where the platform orders the whole result: the sort box's entries, in its order (the first is the
// platform's own order). The platform offers no order by the seller's credit.
struct PlatformSortEntry {
    const char* caption;
    ListFilter::Sort sort;
};
constexpr PlatformSortEntry kPlatformSortEntries[] = {{"默认排序", ListFilter::Sort::Relevance},
                                                      {"价格从低到高", ListFilter::Sort::PriceAscending},
                                                      {"价格从高到低", ListFilter::Sort::PriceDescending},
                                                      {"销量从高到低", ListFilter::Sort::SalesDescending},
                                                      {"佣金比例从高到低", ListFilter::Sort::CommissionDescending}};

int platformSortIndex(ListFilter::Sort sort)
{
    for (int i = 0; i < int(std::size(kPlatformSortEntries)); ++i)
        if (kPlatformSortEntries[i].sort == sort)
            return i;
    return 0;
}

} // namespace

SortController::SortController(ItemModel& items, QueryController& queries, bool platformFilters, QObject* parent)
    : QObject(parent), m_items(items), m_queries(queries), m_platformFilters(platformFilters)
{
    connect(&queries, &QueryController::listCleared, this, [this] {
        // A new list comes in the platform's order (or the table's, for the favourites), which is the
        // one asked for where the platform sorts.
        Q_EMIT entryShown(platformSorts() ? platformSortIndex(m_queries.filter().sort) : 0);
    });
}

QStringList SortController::entries() const
{
    QStringList captions;
    if (m_platformFilters)
        for (const PlatformSortEntry& e : kPlatformSortEntries)
            captions << QString::fromUtf8(e.caption);
    else
        for (const char* caption : kSortCaptions)
            captions << QString::fromUtf8(caption);
    return captions;
}

bool SortController::platformSorts() const
{
    // The favourites are the table's rows: they are sorted on screen, as the classic lists are.
    return m_platformFilters && !m_queries.favoritesShown();
}

void SortController::sortOnThePlatform(ListFilter::Sort sort)
{
    ListFilter filter = m_queries.filter();
    filter.sort = sort;
    Q_EMIT entryShown(platformSortIndex(sort));
    m_queries.setFilter(filter);
}

void SortController::sortBy(quint8 column)
{
    if (platformSorts()) {
        // The price button turns the order over at each press; the platform orders sales one way only.
        if (column == 2) {
            sortOnThePlatform(ListFilter::Sort::SalesDescending);
            return;
        }
        m_sortTag = m_sortTag == 0 ? 1 : 0;
        sortOnThePlatform(m_sortTag == 0 ? ListFilter::Sort::PriceAscending : ListFilter::Sort::PriceDescending);
        return;
    }
    m_sortTag = m_sortTag == 0 ? 1 : 0;
    const bool ascending = m_sortTag == 0;
    m_items.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The sort box shows the entry that names the new order, or nothing where none does (in the
    // favourites of a list the platform sorts, its entries name the platform's orders).
    int named = -1;
    for (const SortEntry& e : kSortEntries)
        if (e.column == column && e.ascending == ascending)
            named = e.index;
    Q_EMIT entryShown(m_platformFilters ? 0 : named);
}

void SortController::choose(int index)
{
    if (m_platformFilters) {
        if (platformSorts() && index >= 0 && index < int(std::size(kPlatformSortEntries)))
            sortOnThePlatform(kPlatformSortEntries[index].sort);
        return;
    }
    // The sort box reorders the rows on screen, as the sort buttons do, without a request.
    if (index == 0) {
        m_items.sort(-1); // the order of the answer
        return;
    }
    for (const SortEntry& e : kSortEntries)
        if (e.index == index)
            m_items.sort(e.column, e.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}
