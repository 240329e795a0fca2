#pragma once
#include "api/dialectcommon.h"

#include <QObject>
#include <QStringList>

class ItemModel;
class QueryController;

// What the sort buttons and the sort box do, and the one order they both show. Where the platform
// orders and narrows the whole result (today's affiliate search) they ask it for a new first page in
// that order; elsewhere, and in the favourites, they reorder the rows on screen without a request.
// The order chosen holds for every page and list until the user chooses another.
class SortController : public QObject {
    Q_OBJECT
public:
    SortController(ItemModel& items, QueryController& queries, bool platformFilters, QObject* parent = nullptr);

    // The sort box's entries, the first being the order of the answer.
    QStringList entries() const;
    // A sort button's press (column 0 is the seller's credit, 1 the price, 2 the sales): the other way
    // round when the rows are in that button's order already, else its first order (price from low to
    // high, credit and sales from high to low).
    void sortBy(quint8 column);
    // The sort box's entry chosen.
    void choose(int index);

    // An order of the rows: the column of a sort button (3: the commission rate, which only the
    // platform orders by), or -1 for the order of the answer.
    struct Order {
        int column = -1;
        bool descending = false;
        bool operator==(const Order&) const = default;
    };

Q_SIGNALS:
    // The sort box's entry that names the order now shown.
    void entryShown(int index);
    // The sort button whose order the rows are in (0 to 2), -1 when none is.
    void buttonMarked(int column);

private:
    bool platformSorts() const;
    Order current() const;
    void showCurrent();
    void sortOnThePlatform(Order order);
    void sortOnScreen(Order order);

    ItemModel& m_items;
    QueryController& m_queries;
    bool m_platformFilters;
    Order m_onScreen; // the rows' order where the client sorts them
};
