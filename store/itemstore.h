#pragma once
#include "store/records.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// The records of the items on screen, in the order they were listed, with an index by id. Rows keep
// only an id and look their record up here when they paint.
class ItemStore {
public:
    ItemStore() = default;
    ItemStore(const ItemStore&) = delete;
    ItemStore& operator=(const ItemStore&) = delete;

    void append(std::unique_ptr<Item> item);
    void clear();
    // Removes the first record with that id; nothing when there is none.
    void remove(const QString& id);

    std::size_t size() const { return m_items.size(); }
    const Item& at(std::size_t position) const { return *m_items[position]; }
    // Position of the first record with that id, -1 when there is none.
    qsizetype indexOf(const QString& id) const { return m_firstIndex.value(id, -1); }

    // Copies the first record with that id into target; leaves target as it was when there is none.
    bool findItem(const QString& id, Item& target) const;
    // The first record with that id, or null; the pointer stays valid until the record is removed.
    const Item* itemById(const QString& id) const;
    Item* itemById(const QString& id);
    // The same, trying the record at position hint first; hint is set to where the record was found.
    // Exact whatever hint holds: a record at the hint counts only while no two records share an id.
    const Item* itemById(const QString& id, qsizetype& hint) const;

private:
    void rebuildIndex();

    std::vector<std::unique_ptr<Item>> m_items;
    QHash<QString, qsizetype> m_firstIndex; // id -> position of its first record in m_items
    qsizetype m_duplicateIds = 0;           // records whose id an earlier record has already
};
