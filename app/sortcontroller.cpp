#include "app/sortcontroller.h"

#include "app/querycontroller.h"
#include "store/itemmodel.h"

#include <iterator>

namespace {

using Order = SortController::Order;
using Sort = ListFilter::Sort;

// The sort box's entries where the client sorts the rows. The first is the order of the answer; the
// last two name the orders a second press of the credit and sales buttons gives.
struct SortEntry {
    const char* caption;
    Order order;
};
constexpr SortEntry kSortEntries[] = {
    {"默认排序", {-1, false}},   {"价格从低到高", {1, false}}, {"价格从高到低", {1, true}}, {"信用从高到低", {0, true}},
    {"销量从高到低", {2, true}}, {"信用从低到高", {0, false}}, {"销量从低到高", {2, false}}};

// Where the platform orders the whole result: its orders, in the sort box's order. It has no order by
// the seller's credit, and orders sales and commission one way only.
struct PlatformSortEntry {
    const char* caption;
    Sort sort;
    Order order;
};
constexpr PlatformSortEntry kPlatformSortEntries[] = {{"默认排序", Sort::Relevance, {-1, false}},
                                                      {"价格从低到高", Sort::PriceAscending, {1, false}},
                                                      {"价格从高到低", Sort::PriceDescending, {1, true}},
                                                      {"销量从高到低", Sort::SalesDescending, {2, true}},
                                                      {"佣金比例从高到低", Sort::CommissionDescending, {3, true}}};

template <typename Entries> int entryNaming(const Entries& entries, Order order)
{
    for (int i = 0; i < int(std::size(entries)); ++i)
        if (entries[i].order == order)
            return i;
    return -1;
}

Order platformOrder(Sort sort)
{
    for (const PlatformSortEntry& e : kPlatformSortEntries)
        if (e.sort == sort)
            return e.order;
    return {};
}

} // namespace

SortController::SortController(ItemModel& items, QueryController& queries, bool platformFilters, QObject* parent)
    : QObject(parent), m_items(items), m_queries(queries), m_platformFilters(platformFilters)
{
    // The item model keeps its order for the rows that come later, so every new page and list comes
    // in the order chosen; the platform's lists come in the order they were asked for, and the
    // favourites in the one chosen for them.
    connect(&queries, &QueryController::favoritesShownChanged, this, [this] {
        if (m_platformFilters)
            m_items.sort(platformSorts() ? -1 : m_onScreen.column,
                         m_onScreen.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        showCurrent();
    });
    connect(&queries, &QueryController::listCleared, this, &SortController::showCurrent);
}

QStringList SortController::entries() const
{
    QStringList captions;
    if (m_platformFilters)
        for (const PlatformSortEntry& e : kPlatformSortEntries)
            captions << QString::fromUtf8(e.caption);
    else
        for (const SortEntry& e : kSortEntries)
            captions << QString::fromUtf8(e.caption);
    return captions;
}

bool SortController::platformSorts() const
{
    // The favourites are the table's rows: they are sorted on screen, as the classic lists are.
    return m_platformFilters && !m_queries.favoritesShown();
}

SortController::Order SortController::current() const
{
    return platformSorts() ? platformOrder(m_queries.filter().sort) : m_onScreen;
}

void SortController::showCurrent()
{
    const Order order = current();
    Q_EMIT entryShown(m_platformFilters ? entryNaming(kPlatformSortEntries, order) : entryNaming(kSortEntries, order));
    Q_EMIT buttonMarked(order.column <= 2 ? order.column : -1);
}

void SortController::sortOnThePlatform(Order order)
{
    for (const PlatformSortEntry& e : kPlatformSortEntries) {
        if (e.order == order) {
            ListFilter filter = m_queries.filter();
            filter.sort = e.sort;
            m_queries.setFilter(filter);
            break;
        }
    }
    showCurrent();
}

void SortController::sortOnScreen(Order order)
{
    m_onScreen = order;
    m_items.sort(order.column, order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    showCurrent();
}

void SortController::sortBy(quint8 column)
{
    const Order now = current();
    Order next{int(column), column != 1};
    if (now.column == int(column))
        next.descending = !now.descending;
    if (platformSorts()) {
        if (column == 2)
            next.descending = true; // the platform orders sales from high to low only
        sortOnThePlatform(next);
    } else {
        sortOnScreen(next);
    }
}

void SortController::choose(int index)
{
    if (m_platformFilters) {
        if (platformSorts() && index >= 0 && index < int(std::size(kPlatformSortEntries)))
            sortOnThePlatform(kPlatformSortEntries[index].order);
        return;
    }
    // The sort box reorders the rows on screen, as the sort buttons do, without a request.
    if (index >= 0 && index < int(std::size(kSortEntries)))
        sortOnScreen(kSortEntries[index].order);
}
