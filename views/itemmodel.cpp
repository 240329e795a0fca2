#include "views/itemmodel.h"

#include <algorithm>
#include <numeric>

int ItemModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount())
        return {};
    const ItemRow& node = nodeAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case IdRole:
        return node.id;
    case ThumbnailLoadedRole:
        return node.thumbnailLoaded;
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole:
        return m_rowText ? QVariant(m_rowText(index.row(), role)) : QVariant();
    default:
        return {};
    }
}

void ItemModel::append(const QString& id)
{
    append(QStringList{id});
}

void ItemModel::append(const QStringList& ids)
{
    if (ids.isEmpty())
        return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + int(ids.size()) - 1);
    m_rows.reserve(m_rows.size() + std::size_t(ids.size()));
    m_hints.reserve(m_hints.size() + std::size_t(ids.size()));
    int row = first;
    for (const QString& id : ids) {
        m_rows.push_back(ItemRow{id, false});
        m_hints.push_back(row);
        if (!m_indexStale && !m_firstRow.contains(id))
            m_firstRow.insert(id, row);
        ++row;
    }
    endInsertRows();
}

void ItemModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_hints.clear();
    m_firstRow.clear();
    m_indexStale = false;
    endResetModel();
}

void ItemModel::removeAt(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    m_hints.erase(m_hints.begin() + row);
    m_indexStale = true;
    endRemoveRows();
}

int ItemModel::rowOf(const QString& id) const
{
    if (m_indexStale) {
        m_firstRow.clear();
        for (int row = 0; row < rowCount(); ++row)
            if (!m_firstRow.contains(nodeAt(row).id))
                m_firstRow.insert(nodeAt(row).id, row);
        m_indexStale = false;
    }
    return m_firstRow.value(id, -1);
}

ItemRow* ItemModel::node(const QModelIndex& index)
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount())
        return nullptr;
    return &m_rows[static_cast<std::size_t>(index.row())];
}

void ItemModel::reorder(const std::vector<int>& order)
{
    const int n = rowCount();
    if (static_cast<int>(order.size()) != n)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRow(order.size());
    for (int k = 0; k < n; ++k)
        newRow[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = k;
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from)
        to.append(index(newRow[static_cast<std::size_t>(old.row())], old.column()));
    std::vector<ItemRow> sorted;
    sorted.reserve(m_rows.size());
    std::vector<qsizetype> hints;
    hints.reserve(m_hints.size());
    for (int old : order) {
        sorted.push_back(std::move(m_rows[static_cast<std::size_t>(old)]));
        hints.push_back(m_hints[static_cast<std::size_t>(old)]);
    }
    m_rows.swap(sorted);
    m_hints.swap(hints);
    m_indexStale = true;
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
