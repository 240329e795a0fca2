#include "views/categorytree.h"

#include "skin/zipfile.h"
#include "views/drawnview.h"
#include "views/viewfont.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <vector>

class CategoryDelegate : public QStyledItemDelegate {
public:
    explicit CategoryDelegate(const CategoryTree& owner) : m_owner(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_owner.drawCategoryNode(painter, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), CategoryTree::rowHeight);
    }

private:
    const CategoryTree& m_owner;
};

namespace {

const QColor hotColour(254, 240, 183);
const QColor selectedColour(187, 228, 255);

} // namespace

CategoryTree::CategoryTree(QTreeView* tree, ZipFile& archive, QObject* parent)
    : QObject(parent), m_view(tree), m_nodes(std::make_unique<QStandardItemModel>()),
      m_delegate(std::make_unique<CategoryDelegate>(*this)), m_nameFont(rowFont(9))
{
    archive.loadPng(QStringLiteral("class_1"), m_parentMark); // a missing picture leaves no mark
    // The mark points at the name while the node is closed, and down at its children once open.
    if (!m_parentMark.isNull())
        m_openMark = m_parentMark.transformed(QTransform().rotate(90));
    setupCategoryTree();
}

CategoryTree::~CategoryTree()
{
    unbindDrawnView(m_view, *this);
}

void CategoryTree::setupCategoryTree()
{
    bindDrawnView(*m_view, *m_nodes, *m_delegate, *this);
    m_view->setHeaderHidden(true);
    m_view->setRootIsDecorated(false);
    m_view->setIndentation(0); // the rows draw their own indentation
    m_view->setUniformRowHeights(true);
    m_view->setItemsExpandable(true);
    m_view->setExpandsOnDoubleClick(false);
    m_view->setAutoExpandDelay(-1);
    m_view->setAnimated(false);
    m_view->setSortingEnabled(false);
}

QStandardItem* CategoryTree::itemOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != m_nodes.get())
        return nullptr;
    return m_nodes->itemFromIndex(index);
}

QModelIndex CategoryTree::addCategoryNode(const Category& record, int parentCid)
{
    QStandardItem* parent = nullptr;
    if (parentCid != 0)
        parent = itemOf(findCategoryNode(parentCid));
    if (!parent)
        parent = m_nodes->invisibleRootItem();
    auto* item = new QStandardItem(record.name);
    item->setEditable(false);
    item->setData(QVariant::fromValue(record), RecordRole);
    parent->appendRow(item); // the parent owns the item from here
    return item->index();
}

QModelIndex CategoryTree::findCategoryNode(int cid) const
{
    // Pre-order without recursion: a stack of the nodes still to visit, next sibling below.
    std::vector<QStandardItem*> pending;
    QStandardItem* root = m_nodes->invisibleRootItem();
    for (int row = root->rowCount() - 1; row >= 0; --row)
        pending.push_back(root->child(row));
    while (!pending.empty()) {
        QStandardItem* item = pending.back();
        pending.pop_back();
        bool ok = false;
        const int value = item->data(RecordRole).value<Category>().cid.toInt(&ok, 10);
        if ((ok ? value : 0) == cid)
            return item->index();
        for (int row = item->rowCount() - 1; row >= 0; --row)
            pending.push_back(item->child(row));
    }
    return {};
}

int CategoryTree::levelOf(const QModelIndex& index)
{
    int level = 0;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        ++level;
    return level;
}

void CategoryTree::drawCategoryNode(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const QStandardItem* item = itemOf(index);
    if (!item)
        return;
    const Category record = item->data(RecordRole).value<Category>();
    painter->save();
    QColor fill = m_view ? m_view->viewport()->palette().color(QPalette::Base) : QColor(Qt::white);
    if (m_hotNode.isValid() && m_hotNode == index) {
        fill = hotColour;
        painter->fillRect(option.rect, fill);
    }
    if (option.state & QStyle::State_Selected) {
        fill = selectedColour;
        painter->fillRect(option.rect, fill);
    }
    painter->translate(option.rect.topLeft());
    const int level = levelOf(index);
    if (record.isParent == u"true" && !m_parentMark.isNull()) {
        const bool open = m_view && m_view->isExpanded(index);
        painter->drawImage(QPoint(pictureX(level), 7), open ? m_openMark : m_parentMark);
    }
    painter->setFont(m_nameFont);
    const QFontMetrics metrics = painter->fontMetrics();
    int x = textX(level);
    if (!record.name.isEmpty()) {
        // The name sits on a box of the current fill colour, as the row's text always did.
        const QRect box(x, 5, metrics.horizontalAdvance(record.name), metrics.height());
        painter->fillRect(box, fill);
        painter->setPen(QColor(0, 0, 0));
        painter->drawText(QPoint(box.left(), box.top() + metrics.ascent()), record.name);
        x = box.right() + 1;
    }
    if (item->data(LoadingRole).toBool()) {
        painter->setPen(QColor(96, 96, 96));
        painter->drawText(QPoint(x, 5 + metrics.ascent()), loadingSuffix());
    } else if (item->data(FailedRole).toBool()) {
        painter->setPen(QColor(192, 0, 0));
        painter->drawText(QPoint(x, 5 + metrics.ascent()), failedSuffix());
    }
    painter->restore();
}

void CategoryTree::categoryMouseMove(QPoint pos)
{
    const QModelIndex index = indexAt(pos);
    if (index == m_hotNode)
        return;
    if (m_view) {
        if (index.isValid())
            m_view->viewport()->update(rowRect(index));
        if (m_hotNode.isValid())
            m_view->viewport()->update(rowRect(m_hotNode));
    }
    m_hotNode = index;
}

Category CategoryTree::record(const QModelIndex& index) const
{
    const QStandardItem* item = itemOf(index);
    return item ? item->data(RecordRole).value<Category>() : Category();
}

void CategoryTree::setLoaded(const QModelIndex& index)
{
    QStandardItem* item = itemOf(index);
    if (!item)
        return;
    Category record = item->data(RecordRole).value<Category>();
    record.loaded = true;
    item->setData(QVariant::fromValue(record), RecordRole);
}

QString CategoryTree::failedSuffix()
{
    return QStringLiteral("（读取失败，点击重试）");
}

QString CategoryTree::loadingSuffix()
{
    return QStringLiteral("（正在读取…）");
}

void CategoryTree::setFailed(const QModelIndex& index, bool failed)
{
    setMark(index, FailedRole, failed);
}

void CategoryTree::setLoading(const QModelIndex& index, bool loading)
{
    setMark(index, LoadingRole, loading);
}

void CategoryTree::setMark(const QModelIndex& index, int role, bool on)
{
    QStandardItem* item = itemOf(index);
    if (!item)
        return;
    item->setData(on, role);
    // The node's text is what assistive technology reads: it says so too.
    QString text = item->data(RecordRole).value<Category>().name;
    if (item->data(LoadingRole).toBool())
        text += loadingSuffix();
    else if (item->data(FailedRole).toBool())
        text += failedSuffix();
    item->setText(text);
}

void CategoryTree::removeChildren(int parentCid)
{
    if (parentCid == 0) {
        m_nodes->removeRows(0, m_nodes->rowCount());
        return;
    }
    if (QStandardItem* parent = itemOf(findCategoryNode(parentCid)))
        parent->removeRows(0, parent->rowCount());
}

void CategoryTree::toggle(const QModelIndex& index)
{
    if (m_view && itemOf(index))
        m_view->setExpanded(index, !m_view->isExpanded(index));
}

QModelIndex CategoryTree::indexAt(QPoint pos) const
{
    return m_view ? m_view->indexAt(pos) : QModelIndex();
}

QRect CategoryTree::rowRect(const QModelIndex& index) const
{
    if (!m_view || !index.isValid())
        return {};
    const QRect cell = m_view->visualRect(index);
    return QRect(0, cell.top(), m_view->viewport()->width(), cell.height());
}

bool CategoryTree::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_view || watched != m_view->viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // The tree's own press handling stays out: it would expand, collapse or drag-select on its
        // own, and the handler's toggle must be the only one.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPersistentModelIndex index = indexAt(mouse->position().toPoint());
        if (!index.isValid())
            return true; // a press over empty space does nothing
        m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        if (m_onPress)
            m_onPress(index, mouse->button(), event->type() == QEvent::MouseButtonDblClick);
        return true;
    }
    case QEvent::MouseMove:
        categoryMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        return true;
    case QEvent::MouseButtonRelease:
        return true;
    default:
        return false;
    }
}
