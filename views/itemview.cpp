#include "views/itemview.h"

#include "skin/skin.h"
#include "store/itemactions.h"
#include "store/itemmodel.h"
#include "views/drawnview.h"
#include "views/itemdelegate.h"
#include "views/previewwindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

ItemView::ItemView(Skin& skin, PreviewWindow& preview, QWidget* parent)
    : QListView(parent), m_skin(skin), m_preview(preview), m_delegate(new ItemDelegate(*this, skin))
{
    setItemDelegate(m_delegate);
    setUpDrawnView(*this);
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(rowHeight / 3);
    buildKeys();
}

ItemView::~ItemView() = default;

const ItemView::RowPictures& ItemView::rowPictures() const
{
    // Read at the first paint of a row, not with the window: each entry costs a key derivation.
    if (m_rowPictures)
        return *m_rowPictures;
    RowPictures& read = m_rowPictures.emplace();
    m_skin.archive().loadBitmap(QStringLiteral("treedown"), read.selectedBackground);
    const std::pair<const char*, ButtonPictures*> buttons[] = {
        {"2", &read.open}, {"3", &read.add}, {"4", &read.remove}};
    for (const auto& [name, pictures] : buttons) {
        // A missing entry leaves an empty picture, which draws nothing.
        const QString base = QString::fromLatin1(name);
        m_skin.archive().loadBitmap(base, pictures->normal);
        m_skin.archive().loadBitmap(base + QStringLiteral("_1"), pictures->hot);
        m_skin.archive().loadBitmap(base + QStringLiteral("_2"), pictures->down);
    }
    return read;
}

void ItemView::buildKeys()
{
    // The row keys belong to the list: Enter in a search box beside it still searches there.
    const auto addKey = [this](const char* name, const QList<QKeySequence>& keys) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        addAction(action);
        return action;
    };
    const auto withKey = [](const QString& text, const QAction* action) -> QString {
        return text + QStringLiteral(" (") + action->shortcut().toString(QKeySequence::NativeText) + u')';
    };
    QAction* open = addKey("openAction", {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    connect(open, &QAction::triggered, this, [this] {
        if (const QString id = selectedId(); !id.isEmpty())
            Q_EMIT openRequested(id, currentIndex().row());
    });
    QAction* add = addKey("addFavoriteAction", {QKeySequence(Qt::CTRL | Qt::Key_D)});
    connect(add, &QAction::triggered, this, [this] {
        if (const QString id = selectedId(); !id.isEmpty())
            Q_EMIT addFavoriteRequested(id, currentIndex().row());
    });
    QAction* remove = addKey("removeFavoriteAction", {QKeySequence(QKeySequence::Delete)});
    connect(remove, &QAction::triggered, this, &ItemView::removeSelectedFavorite);
    setToolTip(QString(QStringLiteral("商品上点击右键可以查看更多信息\n")) + withKey(QStringLiteral("去看看"), open) +
               u' ' + withKey(QStringLiteral("收藏"), add) + u' ' + withKey(QStringLiteral("删除收藏"), remove));
}

void ItemView::setExtraWidth(int extra)
{
    extra = std::max(0, extra);
    if (extra == m_extraWidth)
        return;
    m_extraWidth = extra;
    viewport()->update();
}

void ItemView::setCreditColumn(CreditColumn column)
{
    m_creditColumn = column;
    viewport()->update();
}

bool ItemView::inOpenZone(QPoint p) const
{
    const int left = buttonsLeft();
    return p.x() > left && p.x() < left + 60 && p.y() >= 32 && p.y() <= 52;
}

bool ItemView::inFavoriteZone(QPoint p) const
{
    const int left = buttonsLeft();
    return p.x() > left && p.x() < left + 60 && p.y() >= 58 && p.y() <= 78;
}

bool ItemView::inThumbnailZone(QPoint p)
{
    return p.x() >= 2 && p.x() <= 80 && p.y() >= 2 && p.y() <= 80;
}

bool ItemView::takeOpenDown(const QModelIndex& index)
{
    return m_hotRow == index && std::exchange(m_downOpen, false);
}

bool ItemView::takeFavoriteDown(const QModelIndex& index)
{
    return m_hotRow == index && std::exchange(m_downFavorite, false);
}

void ItemView::mousePressEvent(QMouseEvent* event)
{
    // The list's own press handling stays out: it would select a row on a button press, which only a
    // press outside the buttons may do.
    press(event, false);
}

void ItemView::mouseDoubleClickEvent(QMouseEvent* event)
{
    press(event, true);
}

void ItemView::mouseReleaseEvent(QMouseEvent*) {}

void ItemView::mouseMoveEvent(QMouseEvent* event)
{
    pointerAt(event->position().toPoint(), event->globalPosition().toPoint());
}

void ItemView::press(QMouseEvent* event, bool secondOfDoubleClick)
{
    const QPoint pos = event->position().toPoint();
    // The button is not looked at: every button opens, asks for the favourite or selects alike.
    if (const QModelIndex index = indexAt(pos); index.isValid()) {
        const QString id = index.data(ItemModel::IdRole).toString();
        // Zones are measured from the row's own corner, so they stay over the buttons when the list is
        // scrolled sideways.
        const QPoint local = pos - visualRect(index).topLeft();
        m_downOpen = inOpenZone(local);
        m_downFavorite = inFavoriteZone(local);
        const bool onButton = m_downOpen || m_downFavorite;
        // A double-click on the row its first press chose opens it, as its open button does; after a
        // first press on a button (which chose no row) the second only selects, wherever beside the
        // button it lands.
        const bool opensRow =
            secondOfDoubleClick && event->button() == Qt::LeftButton && m_pressedRow.isValid() && m_pressedRow == index;
        if (secondOfDoubleClick && onButton) {
            // A button acts once per double-click: its first press did. The second may land on another
            // row (the one that moved up after a removal) and must not act on it.
        } else if (m_downOpen) {
            Q_EMIT openRequested(id, index.row());
        } else if (m_downFavorite) {
            if (index.data(ItemModel::ListedFavoriteRole).toBool())
                Q_EMIT removeFavoriteRequested(id);
            else
                Q_EMIT addFavoriteRequested(id, index.row());
        } else {
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            if (opensRow)
                Q_EMIT openRequested(id, index.row());
        }
        m_pressedRow = onButton ? QModelIndex() : index;
    } else {
        m_pressedRow = QModelIndex();
    }
    // The menu acts on the row under the pointer now, after whatever the press did to the rows.
    if (event->button() == Qt::RightButton)
        if (const QModelIndex under = indexAt(pos); under.isValid())
            Q_EMIT contextMenuRequested(under, event->globalPosition().toPoint());
}

void ItemView::pointerAt(QPoint pos, QPoint globalPos)
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return; // below the last row: the hot row and the preview window stay as they were
    const QPoint local = pos - visualRect(index).topLeft();
    m_hotOpen = inOpenZone(local);
    m_hotFavorite = inFavoriteZone(local);
    // The preview is a window above every other: only the active window brings it up, never one the
    // pointer merely crosses while another program is in front.
    if (inThumbnailZone(local) && isActiveWindow()) {
        // A tooltip of the list would open on top of the preview.
        QToolTip::hideText();
        previewRowUnderPointer(index, globalPos);
    } else {
        hidePreview();
    }
    updateRow(index);
    if (m_hotRow.isValid())
        updateRow(m_hotRow);
    m_hotRow = index;
}

void ItemView::previewRowUnderPointer(const QModelIndex& index, QPoint globalPos)
{
    m_onPreviewThumbnail = true;
    // Placed only when the pointed row changes, so the window does not follow the pointer within one
    // thumbnail.
    if (m_previewRow != index) {
        m_previewRow = index;
        m_previewState = -1;
        m_preview.move(previewPlace(globalPos));
    }
    refreshPreview();
}

void ItemView::refreshPreview()
{
    // The picture is read and decoded once for the row: moves within its thumbnail show what was read,
    // and only a change of the thumbnail's state (its picture has come) reads it again.
    const int state = m_previewRow.data(ItemModel::ThumbnailStateRole).toInt();
    if (state != m_previewState) {
        m_previewLoaded = m_preview.showPicture(m_previewRow.data(ItemModel::IdRole).toString());
        m_previewState = state;
    }
    // A picture that is not there (still on its way, or failed) shows no preview: the window would
    // show an empty frame or another item's picture.
    if (!m_previewLoaded)
        m_preview.hide();
    else if (!m_preview.isVisible())
        m_preview.show();
}

void ItemView::hidePreview()
{
    m_onPreviewThumbnail = false;
    m_preview.hide();
}

QPoint ItemView::previewPlace(QPoint globalPos) const
{
    QPoint place(m_previewLeft, globalPos.y() - 221);
    const QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = this->screen();
    if (!screen)
        return place;
    // Kept whole on the screen of the pointer: over the first rows of a list at the top of the screen
    // the window would start above it.
    const QRect area = screen->availableGeometry();
    place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - m_preview.width())));
    place.setY(std::max(area.top(), std::min(place.y(), area.bottom() + 1 - m_preview.height())));
    return place;
}

bool ItemView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        // No tooltip over the preview window: the pointer rests on a thumbnail while it shows.
        if (m_preview.isVisible())
            return true;
        break;
    case QEvent::Leave:
        // Leaving the list fast from a thumbnail brings no move over a row outside one.
        hidePreview();
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void ItemView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // A single-selection view makes the next row current and selected when its current row goes; a
    // removal selects nothing that was not selected.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.parent() == parent && current.row() >= start && current.row() <= end)
        selectionModel()->clearCurrentIndex();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void ItemView::reset()
{
    QListView::reset();
    // The view keeps its scroll position through a reset: a new list starts at its first row.
    scrollToTop();
    horizontalScrollBar()->setValue(0);
}

void ItemView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // The picture of the thumbnail the pointer rests on came (or failed): the preview follows, while the
    // window is one the preview may show over.
    const bool previewed =
        m_previewRow.isValid() && m_previewRow.row() >= topLeft.row() && m_previewRow.row() <= bottomRight.row();
    if (previewed && m_onPreviewThumbnail && isActiveWindow() && isVisible() && !window()->isMinimized() &&
        (roles.isEmpty() || roles.contains(ItemModel::ThumbnailStateRole)))
        refreshPreview();
}

void ItemView::updateRow(const QModelIndex& index)
{
    if (index.isValid())
        viewport()->update(visualRect(index));
}

QString ItemView::selectedId() const
{
    const QModelIndex current = currentIndex();
    // The current row without the selection is where the keys start from, not a row chosen.
    if (!current.isValid() || !selectionModel()->isSelected(current))
        return {};
    return current.data(ItemModel::IdRole).toString();
}

void ItemView::removeSelectedFavorite()
{
    const QString id = selectedId();
    if (id.isEmpty() || !currentIndex().data(ItemModel::ListedFavoriteRole).toBool())
        return;
    const int row = currentIndex().row();
    const QPersistentModelIndex removed(currentIndex());
    Q_EMIT removeFavoriteRequested(id);
    const int rows = model()->rowCount();
    if (removed.isValid() || rows == 0)
        return; // the favourite stayed, or nothing is left to go on from
    // The next row takes the focus but is not chosen: a second Delete, or the key held down, must not
    // remove a favourite nobody pointed at.
    const QModelIndex next = model()->index(std::min(row, rows - 1), 0);
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
    scrollTo(next);
}

void connectItemActions(ItemView& view, ItemActions& actions)
{
    QObject::connect(&view, &ItemView::openRequested, &actions, &ItemActions::open);
    QObject::connect(&view, &ItemView::addFavoriteRequested, &actions, &ItemActions::addFavorite);
    QObject::connect(&view, &ItemView::removeFavoriteRequested, &actions, &ItemActions::removeFavorite);
}
