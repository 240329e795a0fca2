#include "views/categorymodel.h"

#include <QPersistentModelIndex>

struct CategoryModel::Node {
    Category record;
    bool loading = false;
    bool failed = false;
    Node* parent = nullptr;
    int row = 0; // children are only ever appended, or all removed at once
    std::vector<std::unique_ptr<Node>> children;

    bool isParentCategory() const { return record.isParent == u"true"; }
    bool hasChildrenToRead() const { return isParentCategory() && !record.loaded; }
};

namespace {

int cidValue(const QString& cid)
{
    bool ok = false;
    const int value = cid.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

CategoryModel::CategoryModel(QObject* parent) : QAbstractItemModel(parent), m_root(std::make_unique<Node>()) {}

CategoryModel::~CategoryModel() = default;

QString CategoryModel::loadingSuffix()
{
    return QStringLiteral("（正在读取…）");
}

QString CategoryModel::failedSuffix()
{
    return QStringLiteral("（读取失败，点击重试）");
}

CategoryModel::Node* CategoryModel::nodeOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return m_root.get();
    Q_ASSERT(index.model() == this);
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex CategoryModel::indexOf(const Node* node) const
{
    if (!node || node == m_root.get())
        return {};
    return createIndex(node->row, 0, node);
}

QModelIndex CategoryModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    return createIndex(row, column, nodeOf(parent)->children[std::size_t(row)].get());
}

QModelIndex CategoryModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    return indexOf(nodeOf(child)->parent);
}

int CategoryModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(nodeOf(parent)->children.size());
}

int CategoryModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool CategoryModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return false;
    const Node* node = nodeOf(parent);
    // A parent category can be opened before its level is read: opening it reads the level.
    return !node->children.empty() || (parent.isValid() && node->isParentCategory());
}

QVariant CategoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        // The text is what assistive technology reads: it says what the row shows after the name.
        if (node->loading)
            return QString(node->record.name + loadingSuffix());
        if (node->failed)
            return QString(node->record.name + failedSuffix());
        return node->record.name;
    case RecordRole:
        return QVariant::fromValue(node->record);
    case FailedRole:
        return node->failed;
    case LoadingRole:
        return node->loading;
    case ChildrenToReadRole:
        return node->hasChildrenToRead();
    default:
        return {};
    }
}

Qt::ItemFlags CategoryModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool CategoryModel::canFetchMore(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return false; // the top level is read at start and on request, never by scrolling
    const Node* node = nodeOf(parent);
    return node->hasChildrenToRead() && !node->loading;
}

void CategoryModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    Node* node = nodeOf(parent);
    node->loading = true;
    changed(node);
    const QPersistentModelIndex wanted(parent);
    const QString cid = node->record.cid;
    QMetaObject::invokeMethod(
        this,
        [this, wanted, cid] {
            if (wanted.isValid()) // a top level read again in between took the node along
                Q_EMIT levelWanted(cid);
        },
        Qt::QueuedConnection);
}

Category CategoryModel::record(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    return nodeOf(index)->record;
}

CategoryModel::Node* CategoryModel::findNode(int cid) const
{
    // Pre-order without recursion: a stack of the nodes still to visit, next sibling on top.
    std::vector<Node*> pending;
    const auto pushChildren = [&pending](const Node* node) {
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.push_back(child->get());
    };
    pushChildren(m_root.get());
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        if (cidValue(node->record.cid) == cid)
            return node;
        pushChildren(node);
    }
    return nullptr;
}

QModelIndex CategoryModel::findCategory(int cid) const
{
    return indexOf(findNode(cid));
}

CategoryModel::Node* CategoryModel::levelNode(int parentCid) const
{
    return parentCid == 0 ? m_root.get() : findNode(parentCid);
}

void CategoryModel::changed(const Node* node)
{
    const QModelIndex index = indexOf(node);
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, RecordRole, FailedRole, LoadingRole, ChildrenToReadRole});
}

void CategoryModel::startLevel(int parentCid)
{
    Node* node = levelNode(parentCid);
    if (!node)
        return;
    if (!node->children.empty()) {
        beginRemoveRows(indexOf(node), 0, int(node->children.size()) - 1);
        node->children.clear();
        endRemoveRows();
    }
    if (node == m_root.get())
        return;
    node->loading = true;
    node->record.loaded = false;
    changed(node);
}

void CategoryModel::addCategory(const Category& record, int parentCid)
{
    Node* parent = levelNode(parentCid);
    if (!parent)
        parent = m_root.get();
    auto node = std::make_unique<Node>();
    node->record = record;
    node->parent = parent;
    node->row = int(parent->children.size());
    beginInsertRows(indexOf(parent), node->row, node->row);
    parent->children.push_back(std::move(node));
    endInsertRows();
}

void CategoryModel::finishLevel(int parentCid, bool whole)
{
    Node* node = levelNode(parentCid);
    if (!node || node == m_root.get())
        return; // the top level keeps no state: whoever shows the tree says how it went
    node->loading = false;
    node->failed = !whole;
    node->record.loaded = whole;
    changed(node);
}
