#pragma once
#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// What the list keeps for one row: the item's id and whether its cached thumbnail has been loaded
// into its record. Everything else a row shows is looked up in the item records when it paints.
struct ItemRow {
    QString id;
    bool thumbnailLoaded = false;
};

// The rows of the item list: flat, in the order they were added until a sort reorders them.
class ItemModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, ThumbnailLoadedRole };

    // The texts of a row beyond its drawing: what assistive technology reads (Qt::AccessibleTextRole
    // and Qt::AccessibleDescriptionRole) and its tooltip (Qt::ToolTipRole). The records behind the
    // rows are the list's, so the list says them.
    using RowTextFn = std::function<QString(int row, int role)>;

    explicit ItemModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setRowText(RowTextFn fn) { m_rowText = std::move(fn); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void append(const QString& id);
    // All of them in one insertion: the view hears of the new rows once.
    void append(const QStringList& ids);
    void clear();
    void removeAt(int row);
    // The first row showing that id, or -1.
    int rowOf(const QString& id) const;
    // Null for an index of another model or out of range.
    ItemRow* node(const QModelIndex& index);
    const ItemRow& nodeAt(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    // order[k] is the row that becomes row k; persistent indexes (selection, hot row) follow their rows.
    void reorder(const std::vector<int>& order);
    // Where the row's record was last found in the store (ItemStore::itemById with a hint): a guess the
    // store checks. A row starts with its own number, as the lists add rows and records in step.
    qsizetype& recordHint(int row) { return m_hints[static_cast<std::size_t>(row)]; }

private:
    std::vector<ItemRow> m_rows;
    std::vector<qsizetype> m_hints; // beside m_rows, row for row
    RowTextFn m_rowText;
    // id -> first row; rebuilt after a removal or a reorder, kept up to date by Append.
    mutable QHash<QString, int> m_firstRow;
    mutable bool m_indexStale = false;
};
