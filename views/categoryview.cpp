#include "views/categoryview.h"

#include "skin/zipfile.h"
#include "views/categorymodel.h"
#include "views/drawnview.h"
#include "views/viewfont.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

class CategoryDelegate : public QStyledItemDelegate {
public:
    explicit CategoryDelegate(CategoryView& view) : QStyledItemDelegate(&view), m_view(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_view.drawNode(painter, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), CategoryView::rowHeight);
    }

private:
    const CategoryView& m_view;
};

namespace {

const QColor hotColour(254, 240, 183);
const QColor selectedColour(187, 228, 255);

} // namespace

CategoryView::CategoryView(QWidget* parent) : QTreeView(parent), m_nameFont(rowFont(9))
{
    setItemDelegate(new CategoryDelegate(*this));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0); // the rows draw their own indentation
    setUniformRowHeights(true);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(false);
    setAutoExpandDelay(-1);
    setAnimated(false);
    setSortingEnabled(false);
    setUpDrawnView(*this);
}

CategoryView::~CategoryView() = default;

void CategoryView::loadParentMark(ZipFile& archive)
{
    QImage mark;
    if (!archive.loadPng(QStringLiteral("class_1"), mark))
        mark = QImage();
    m_parentMark = mark;
    // The mark points at the name while the node is closed, and down at its children once open.
    m_openMark = mark.isNull() ? QImage() : mark.transformed(QTransform().rotate(90));
    viewport()->update();
}

int CategoryView::levelOf(const QModelIndex& index)
{
    int level = 0;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        ++level;
    return level;
}

void CategoryView::drawNode(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Category record = index.data(CategoryModel::RecordRole).value<Category>();
    painter->save();
    QColor fill = viewport()->palette().color(QPalette::Base);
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
    if (record.isParent == u"true" && !m_parentMark.isNull())
        painter->drawImage(QPoint(pictureX(level), 7), isExpanded(index) ? m_openMark : m_parentMark);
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
    if (index.data(CategoryModel::LoadingRole).toBool()) {
        painter->setPen(QColor(96, 96, 96));
        painter->drawText(QPoint(x, 5 + metrics.ascent()), CategoryModel::loadingSuffix());
    } else if (index.data(CategoryModel::FailedRole).toBool()) {
        painter->setPen(QColor(192, 0, 0));
        painter->drawText(QPoint(x, 5 + metrics.ascent()), CategoryModel::failedSuffix());
    }
    painter->restore();
}

QRect CategoryView::rowRect(const QModelIndex& index) const
{
    const QRect cell = visualRect(index);
    return QRect(0, cell.top(), viewport()->width(), cell.height());
}

QModelIndex CategoryView::press(QMouseEvent* event, bool secondPress)
{
    const QModelIndex node = indexAt(event->position().toPoint());
    if (!node.isValid())
        return {};
    selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    if (model()->canFetchMore(node)) {
        if (!m_opening.contains(node))
            m_opening.append(node);
        model()->fetchMore(node);
    } else if (!secondPress && !node.data(CategoryModel::ChildrenToReadRole).toBool()) {
        setExpanded(node, !isExpanded(node));
    }
    return node;
}

// The tree's own press handling stays out: it would open, close or drag-select on its own.
void CategoryView::mousePressEvent(QMouseEvent* event)
{
    press(event, false);
    event->accept();
}

void CategoryView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (const QModelIndex node = press(event, true); node.isValid()) {
        const Category record = node.data(CategoryModel::RecordRole).value<Category>();
        Q_EMIT listRequested(record.cid, record.name);
    }
    event->accept();
}

void CategoryView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void CategoryView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    event->accept();
    if (index == m_hotNode)
        return;
    if (index.isValid())
        viewport()->update(rowRect(index));
    if (m_hotNode.isValid())
        viewport()->update(rowRect(m_hotNode));
    m_hotNode = index;
}

void CategoryView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    // A node this view asked to read opens once its level is read whole.
    for (auto it = m_opening.begin(); it != m_opening.end();) {
        const QPersistentModelIndex node = *it;
        if (node.isValid() && node.data(CategoryModel::LoadingRole).toBool()) {
            ++it;
            continue;
        }
        it = m_opening.erase(it);
        if (node.isValid() && !node.data(CategoryModel::ChildrenToReadRole).toBool())
            expand(node);
    }
    // An open node whose level failed closes: open, the tree would ask for the level again each time
    // it lays itself out.
    if (!topLeft.isValid())
        return;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QModelIndex node = topLeft.siblingAtRow(row);
        if (node.data(CategoryModel::FailedRole).toBool() && !node.data(CategoryModel::LoadingRole).toBool())
            collapse(node);
    }
}
