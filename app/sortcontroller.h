#pragma once
#include "api/dialectcommon.h"

#include <QObject>
#include <QStringList>

class ItemModel;
class QueryController;

// What the sort buttons and the sort box do. Where the platform orders and narrows the whole result
// (today's affiliate search) they ask it for a new first page in that order; elsewhere, and in the
// favourites, they reorder the rows on screen without a request.
class SortController : public QObject {
    Q_OBJECT
public:
    SortController(ItemModel& items, QueryController& queries, bool platformFilters, QObject* parent = nullptr);

    // The sort box's entries, the first being the order of the answer.
    QStringList entries() const;
    // A sort button's press: column 0 is the seller's credit, 1 the price, 2 the sales.
    void sortBy(quint8 column);
    // The sort box's entry chosen.
    void choose(int index);

Q_SIGNALS:
    // The sort box's entry that names the order now shown; -1 when none does.
    void entryShown(int index);

private:
    bool platformSorts() const;
    void sortOnThePlatform(ListFilter::Sort sort);

    ItemModel& m_items;
    QueryController& m_queries;
    bool m_platformFilters;
    int m_sortTag = 0; // shared by the sort buttons: 0 after start, flipped by every press
};
