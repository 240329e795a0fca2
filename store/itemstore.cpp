/*
 * Keeps item records in listing order and finds them by id through a hash holding the position of
 * each id's first record. Appending extends the hash in place, while a removal shifts positions
 * and so rebuilds it from the vector. Both paths count records that repeat an earlier id, and the
 * hinted lookup tries its hint only while that count is zero.
 */
#include "store/itemstore.h"

#include <utility>

void ItemStore::append(std::unique_ptr<Item> item)
{
    // Copied before the move below leaves item null.
    const QString id = item->id;
    m_items.push_back(std::move(item));
    if (!m_firstIndex.contains(id))
        m_firstIndex.insert(id, static_cast<qsizetype>(m_items.size()) - 1);
    else
        ++m_duplicateIds;
}

void ItemStore::clear()
{
    m_items.clear();
    m_firstIndex.clear();
    m_duplicateIds = 0;
}

const Item* ItemStore::itemById(const QString& id) const
{
    const auto it = m_firstIndex.constFind(id);
    return it == m_firstIndex.cend() ? nullptr : m_items[static_cast<size_t>(*it)].get();
}

const Item* ItemStore::itemById(const QString& id, qsizetype& hint) const
{
    // A hash lookup reads scattered memory (the slot, then every key it probes); the row's own guess
    // costs one read and, for rows listed with their records, is right.
    if (m_duplicateIds == 0 && hint >= 0 && hint < static_cast<qsizetype>(m_items.size())) {
        const QString& recordId = m_items[static_cast<size_t>(hint)]->id;
        // Strings sharing one buffer match here without their characters being read.
        if ((recordId.constData() == id.constData() && recordId.size() == id.size()) || recordId == id)
            return m_items[static_cast<size_t>(hint)].get();
    }
    const auto it = m_firstIndex.constFind(id);
    if (it == m_firstIndex.cend())
        return nullptr;
    // A miss returns earlier and leaves hint untouched.
    hint = *it;
    return m_items[static_cast<size_t>(*it)].get();
}

Item* ItemStore::itemById(const QString& id)
{
    return const_cast<Item*>(std::as_const(*this).itemById(id));
}

bool ItemStore::findItem(const QString& id, Item& target) const
{
    const Item* item = itemById(id);
    if (!item)
        return false;
    target = *item;
    return true;
}

void ItemStore::remove(const QString& id)
{
    const auto it = m_firstIndex.constFind(id);
    if (it == m_firstIndex.cend())
        return;
    // Later records move down one, so stored positions go stale: removing a from a, b, a leaves b
    // at 0 and a at 1, with no duplicates.
    m_items.erase(m_items.begin() + *it);
    rebuildIndex();
}

void ItemStore::rebuildIndex()
{
    m_firstIndex.clear();
    m_duplicateIds = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (!m_firstIndex.contains(m_items[i]->id))
            m_firstIndex.insert(m_items[i]->id, static_cast<qsizetype>(i));
        else
            ++m_duplicateIds;
    }
}
