#include "views/itemlist.h"

#include "skin/skin.h"
#include "store/errors.h"
#include "store/favorites.h"
#include "store/itemstore.h"
#include "store/numbers.h"
#include "store/text.h"
#include "store/webaddress.h"
#include "thumbnails/thumbnailcache.h"
#include "views/drawnview.h"
#include "views/previewwindow.h"
#include "views/richtext.h"
#include "views/viewfont.h"

#include <QCursor>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

// ---------------------------------------------------------------- delegate

class ItemDelegate : public QStyledItemDelegate {
public:
    explicit ItemDelegate(ItemList& owner) : m_owner(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_owner.drawItemNode(painter, option, index);
    }

    // The row is as wide as the list less the room the vertical scroll bar may take.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        const QListView* list = m_owner.list();
        return QSize(list ? std::max(0, list->width() - 20) : 0, ItemList::rowHeight);
    }

private:
    ItemList& m_owner;
};

// ---------------------------------------------------------------- controller

namespace {

// What a row of a kept item shows beside its buttons, and its description says.
const QString kFavoriteMark = QStringLiteral("已收藏");
// What the thumbnail area says when the picture could not be fetched.
const QString kThumbnailFailedText = QStringLiteral("加载失败");

constexpr int kButtonX = 600;
constexpr int kOpenButtonY = 31;
constexpr int kFavoriteButtonY = 57;
constexpr QRect kThumbRect(1, 1, 80, 80);
constexpr QPoint kFavoriteMarkAt(604, 8);
const QColor kFavoriteMarkColour(255, 102, 0);
const QColor kFailedBackground(255, 236, 236);
const QColor kFailedTextColour(204, 51, 51);
const QColor kBeforePromotionsColour(128, 128, 128);
const QColor kShopMarkColour(255, 68, 0);

// Zones in row coordinates; the buttons' edges do not count.
bool inOpenZone(QPoint p)
{
    return p.x() > 600 && p.x() < 660 && p.y() >= 32 && p.y() <= 52;
}

bool inFavoriteZone(QPoint p)
{
    return p.x() > 600 && p.x() < 660 && p.y() >= 58 && p.y() <= 78;
}

bool inThumbnailZone(QPoint p)
{
    return p.x() >= 2 && p.x() <= 80 && p.y() >= 2 && p.y() <= 80;
}

void drawText(QPainter* painter, int x, int y, const QString& text, const QFont& font, const QColor& colour)
{
    if (text.isEmpty())
        return;
    painter->setFont(font);
    painter->setPen(colour);
    // Row positions are the top-left corner of the text, as the rows were laid out.
    painter->drawText(QPoint(x, y + painter->fontMetrics().ascent()), text);
}

// Today's affiliate search tells no seller's credit: its column shows what the search does tell, a
// Tmall shop and a coupon ("天猫 券19元").
QString shopMarks(const Item& item)
{
    QStringList marks;
    if (item.tmall)
        marks << QStringLiteral("天猫");
    if (!item.couponAmount.isEmpty())
        marks << QStringLiteral("券") + item.couponAmount + u'元';
    else if (!item.couponInfo.isEmpty())
        marks << QStringLiteral("有券");
    return marks.join(u' ');
}

void drawPicture(QPainter* painter, int x, int y, const QImage& picture)
{
    if (!picture.isNull())
        painter->drawImage(QPoint(x, y), picture);
}

} // namespace

ItemList::ItemList(QListView* tree, ItemStore& items, Favorites& favorites, ThumbnailCache& thumbnails, Skin& skin,
                   PreviewWindow& preview, OpenUrlFn openUrl, QObject* parent)
    : QObject(parent), m_view(tree), m_items(items), m_favorites(favorites), m_thumbnails(thumbnails), m_skin(skin),
      m_preview(preview), m_openUrl(std::move(openUrl)), m_rows(std::make_unique<ItemModel>()),
      m_delegate(std::make_unique<ItemDelegate>(*this)), m_textFont(rowFont(9)), m_priceFont(rowFont(15, true))
{
    m_skin.archive().loadBitmap(QStringLiteral("treedown"), m_selectedBackground);
    loadRowImages();
    setupItemTree();
    m_rows->setRowText([this](int row, int role) { return rowText(row, role); });
}

QString ItemList::rowText(int row, int role) const
{
    if (row < 0 || row >= m_rows->rowCount())
        return {};
    const QString& id = m_rows->nodeAt(row).id;
    if (role == Qt::AccessibleDescriptionRole) {
        // The keys as the list's own actions have them.
        const QString favourite =
            m_favorites.isListed(id) ? QStringLiteral("删除 (Delete)") : QStringLiteral("收藏 (Ctrl+D)");
        QString description = QStringLiteral("去看看 (Enter)，") + favourite;
        if (isFavorite(id))
            description += QStringLiteral("，") + kFavoriteMark;
        return description;
    }
    const Item* record = m_items.itemById(id);
    if (!record)
        return {};
    if (role == Qt::ToolTipRole) {
        // What today's affiliate search tells beyond the row's columns; nothing for other rows.
        QStringList lines;
        if (record->tmall)
            lines << QStringLiteral("天猫");
        if (!record->couponInfo.isEmpty())
            lines << QStringLiteral("优惠券：") + record->couponInfo;
        // A tooltip takes text that looks like markup for rich text: the coupon is the platform's.
        return richTextOf(lines.join(u'\n'));
    }
    // The row's own labels, in the order a reader meets them on screen.
    return QStringLiteral("%1，淘宝价：%2，掌柜：%3，30天销售记录：%4")
        .arg(record->title, record->price, record->sellerNick, QString::number(record->volume));
}

ItemList::~ItemList()
{
    unbindDrawnView(m_view, *this);
}

void ItemList::setupItemTree()
{
    bindDrawnView(*m_view, *m_rows, *m_delegate, *this);
    m_view->setViewMode(QListView::ListMode);
    m_view->setFlow(QListView::TopToBottom);
    m_view->setUniformItemSizes(true);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->verticalScrollBar()->setSingleStep(rowHeight / 3);
}

void ItemList::loadRowImages()
{
    struct Entry {
        const char* name;
        QImage* picture;
    };
    const Entry entries[] = {
        {"2", &m_openPicture},   {"2_1", &m_openPictureHot},   {"2_2", &m_openPictureDown},
        {"3", &m_addPicture},    {"3_1", &m_addPictureHot},    {"3_2", &m_addPictureDown},
        {"4", &m_removePicture}, {"4_1", &m_removePictureHot}, {"4_2", &m_removePictureDown},
    };
    for (const Entry& e : entries) {
        *e.picture = QImage(); // a missing entry leaves an empty picture, which draws nothing
        m_skin.archive().loadBitmap(QString::fromLatin1(e.name), *e.picture);
    }
}

void ItemList::addItemNode(const QString& id)
{
    m_rows->append(id);
}

void ItemList::addItemNodes(const QStringList& ids)
{
    m_rows->append(ids);
}

void ItemList::clearItems()
{
    m_items.clear();
    m_failedThumbnails.clear(); // a new list asks for every picture again
    m_hotNode = QPersistentModelIndex();
    m_previewNode = QPersistentModelIndex();
    m_rows->clear();
    // The view keeps its scroll position through a reset: a new list starts at its first row.
    if (m_view) {
        m_view->scrollToTop();
        m_view->horizontalScrollBar()->setValue(0);
    }
}

void ItemList::refreshItem(const QString& id)
{
    const int row = m_rows->rowOf(id);
    if (row >= 0)
        updateRow(m_rows->index(row));
}

void ItemList::updateRow(const QModelIndex& index)
{
    if (m_view && index.isValid())
        m_view->viewport()->update(m_view->visualRect(index));
}

void ItemList::drawItemNode(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    ItemRow* node = m_rows->node(index);
    if (!node)
        return;
    const QString id = node->id;
    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setBackgroundMode(Qt::TransparentMode);

    if ((option.state & QStyle::State_Selected) && !m_selectedBackground.isNull())
        painter->drawImage(QRect(0, 0, option.rect.width(), option.rect.height()), m_selectedBackground);

    const bool favorite = m_favorites.isListed(id);
    if (isFavorite(id))
        drawText(painter, kFavoriteMarkAt.x(), kFavoriteMarkAt.y(), QStringLiteral("★") + kFavoriteMark, m_textFont,
                 kFavoriteMarkColour);
    drawPicture(painter, kButtonX, kOpenButtonY, m_openPicture);
    drawPicture(painter, kButtonX, kFavoriteButtonY, favorite ? m_removePicture : m_addPicture);
    if (m_hotNode.isValid() && m_hotNode == index) {
        if (m_hotOpen)
            drawPicture(painter, kButtonX, kOpenButtonY, m_openPictureHot);
        if (m_hotFavorite)
            drawPicture(painter, kButtonX, kFavoriteButtonY, favorite ? m_removePictureHot : m_addPictureHot);
        // A press shows its picture at one paint only; the hot picture comes back at the next.
        if (m_downOpen) {
            drawPicture(painter, kButtonX, kOpenButtonY, m_openPictureDown);
            m_downOpen = false;
        }
        if (m_downFavorite) {
            drawPicture(painter, kButtonX, kFavoriteButtonY, favorite ? m_removePictureDown : m_addPictureDown);
            m_downFavorite = false;
        }
    }

    static const Item emptyRecord;
    Item* record = m_items.itemById(id);
    // Until the cache file has been read once, every paint tries it again (and shows the stand-by
    // picture meanwhile, or the failed mark once the fetch failed); afterwards the decoded picture
    // stays with the record.
    bool failed = false;
    if (record && !node->thumbnailLoaded) {
        if (m_thumbnails.load(id, record->picture)) {
            node->thumbnailLoaded = true;
            // A row only ever draws the thumbnail at 80 x 80 (the preview asks the cache for the whole picture), so
            // the record keeps that size rather than the decoded one, about a tenth of the memory.
            record->picture =
                record->picture.scaled(kThumbRect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        } else if (m_failedThumbnails.contains(id)) {
            failed = true;
        } else if (const QImage& waiting = m_skin.placeholder(); !waiting.isNull()) {
            record->picture = waiting;
        }
    }
    const Item& item = record ? *record : emptyRecord;
    if (failed) {
        painter->fillRect(kThumbRect, kFailedBackground);
        painter->setFont(m_textFont);
        painter->setPen(kFailedTextColour);
        painter->drawText(kThumbRect, Qt::AlignCenter, kThumbnailFailedText);
    } else if (!item.picture.isNull()) {
        painter->drawImage(kThumbRect, item.picture);
    }

    const QColor black(0, 0, 0);
    painter->setFont(m_textFont);
    const QFontMetrics metrics = painter->fontMetrics();
    const QStringList title = titleLines(item.title, [&metrics](QChar c) { return metrics.horizontalAdvance(c); });
    const QColor titleColour(37, 61, 223);
    drawText(painter, 85, 5, title.value(0), m_textFont, titleColour);
    drawText(painter, 85, 25, title.value(1), m_textFont, titleColour);

    const QString seller = QStringLiteral("掌柜：");
    drawText(painter, 85, 50, seller, m_textFont, black);
    drawText(painter, 85 + metrics.horizontalAdvance(seller), 50, item.sellerNick, m_textFont, QColor(255, 20, 20));

    drawText(painter, 304, 10, QStringLiteral("淘宝价："), m_textFont, black);
    drawText(painter, 349, 5, item.price, m_priceFont, QColor(9, 139, 200));
    // The price before promotions, struck through, beside the price the buyer pays when they differ.
    if (!item.priceBeforePromotions.isEmpty() && item.priceBeforePromotions != item.price) {
        QFont struck = m_textFont;
        struck.setStrikeOut(true);
        drawText(painter, 349 + QFontMetrics(m_priceFont).horizontalAdvance(item.price) + 6, 12,
                 item.priceBeforePromotions, struck, kBeforePromotionsColour);
    }

    drawText(painter, 304, 50, QStringLiteral("信  誉："), m_textFont, black);
    if (const QImage* credit = m_skin.creditIcon(item.credit))
        drawPicture(painter, 349, 47, *credit);
    else if (const QString marks = shopMarks(item); !marks.isEmpty())
        drawText(painter, 349, 50, marks, m_textFont, kShopMarkColour);

    drawText(painter, 460, 50, QStringLiteral("30天销售记录："), m_textFont, black);
    drawText(painter, 540, 45, QString::number(item.volume), m_priceFont, QColor(249, 59, 39));

    const int listWidth = m_view ? m_view->viewport()->width() : option.rect.width();
    painter->fillRect(QRect(0, rowHeight - 1, std::max(listWidth, option.rect.width()), 1), QColor(168, 168, 168));
    painter->restore();
}

void ItemList::splitTitle(const QString& title, QString& first, QString& second, int limit,
                          const std::function<int(QChar)>& charWidth)
{
    int sum = 0;
    for (qsizetype i = 0; i < title.size(); ++i) {
        sum += charWidth(title[i]);
        if (sum <= limit)
            continue;
        first = title.left(i);
        const QString rest = title.mid(i);
        int restSum = 0;
        for (qsizetype j = 0; j < rest.size(); ++j) {
            restSum += charWidth(rest[j]);
            if (restSum > limit) {
                second = rest.left(j + 1);
                return;
            }
        }
        second = rest;
        return;
    }
}

QStringList ItemList::titleLines(const QString& title, const std::function<int(QChar)>& charWidth)
{
    // The width is the sum of the characters' widths, as the split measures it, so a title is
    // either drawn whole or split, never lost between the two.
    qint64 width = 0;
    for (QChar c : title)
        width += charWidth(c);
    if (width <= titleLimit)
        return {title};
    QString first;
    QString second;
    splitTitle(title, first, second, titleLimit, charWidth);
    return {trimBlanks(first), trimBlanks(second)};
}

void ItemList::itemMouseDown(Qt::MouseButton, QPoint pos, bool secondOfDoubleClick)
{
    if (!m_view)
        return;
    const QModelIndex index = m_view->indexAt(pos);
    const ItemRow* node = m_rows->node(index);
    if (!node)
        return;
    const QString id = node->id; // the row may go below
    // Zones are measured from the row's own corner, so they stay over the buttons when the list is
    // scrolled sideways.
    const QPoint local = pos - m_view->visualRect(index).topLeft();
    m_downOpen = inOpenZone(local);
    m_downFavorite = inFavoriteZone(local);
    // A button acts once per double-click: its first press did. The second may land on another row
    // (the one that moved up after a removal) and must not act on it.
    if (secondOfDoubleClick && (m_downOpen || m_downFavorite))
        return;
    if (m_downOpen) {
        openRow(id);
        return;
    }
    if (m_downFavorite) {
        if (m_favorites.isListed(id)) {
            removeFavorite(id);
        } else {
            addFavorite(id);
        }
        return;
    }
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void ItemList::openRow(const QString& id)
{
    const Item* record = m_items.itemById(id);
    if (!record)
        return;
    if (const QUrl url = webAddress(record->clickUrl); !url.isEmpty() && m_openUrl)
        m_openUrl(url);
}

void ItemList::addFavorite(const QString& id)
{
    // A row without a record would only store an empty item under an empty id. An item kept already
    // is not stored again; the favourites say so.
    const Item* record = m_items.itemById(id);
    if (!record)
        return;
    try {
        m_favorites.add(*record);
    } catch (const TessalyError& e) {
        Q_EMIT errorOccurred(e.message());
    }
}

bool ItemList::removeFavorite(const QString& id)
{
    // The table row goes first: when the delete fails the row and the record stay on screen, still a
    // favourite, and the error is said.
    try {
        m_favorites.remove(id);
    } catch (const TessalyError& e) {
        Q_EMIT errorOccurred(e.message());
        return false;
    }
    deleteItemNode(id);
    m_items.remove(id);
    return true;
}

QString ItemList::selectedId() const
{
    if (!m_view)
        return {};
    const QModelIndex current = m_view->currentIndex();
    const ItemRow* node = m_rows->node(current);
    // The current row without the selection is where the keys start from, not a row chosen.
    if (!node || !m_view->selectionModel()->isSelected(current))
        return {};
    return node->id;
}

void ItemList::openSelected()
{
    const QString id = selectedId();
    if (!id.isEmpty())
        openRow(id);
}

void ItemList::addSelectedToFavorites()
{
    const QString id = selectedId();
    if (id.isEmpty())
        return;
    addFavorite(id);
    // The row shows its mark now. A pressed button shows its pressed picture at the next paint
    // instead, which draws the mark too.
    refreshItem(id);
}

void ItemList::removeSelectedFavorite()
{
    const QString id = selectedId();
    if (id.isEmpty() || !m_favorites.isListed(id))
        return;
    const int row = m_view->currentIndex().row();
    if (!removeFavorite(id))
        return;
    const int rows = m_rows->rowCount();
    if (rows == 0)
        return;
    // The next row takes the focus but is not chosen: a second Delete, or the key held down, must not
    // remove a favourite nobody pointed at.
    const QModelIndex next = m_rows->index(qMin(row, rows - 1));
    m_view->selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
    m_view->scrollTo(next);
}

void ItemList::itemMouseMove(QPoint pos)
{
    if (!m_view)
        return;
    const QModelIndex index = m_view->indexAt(pos);
    if (!index.isValid())
        return; // below the last row: the hot row and the preview window stay as they were
    const QPoint local = pos - m_view->visualRect(index).topLeft();
    m_hotOpen = inOpenZone(local);
    m_hotFavorite = inFavoriteZone(local);
    // The preview is a window above every other: only the active window brings it up, never one the
    // pointer merely crosses while another program is in front.
    if (inThumbnailZone(local) && m_view->isActiveWindow()) {
        const ItemRow* node = m_rows->node(index);
        if (!node)
            return;
        // A tooltip of the list would open on top of the preview.
        QToolTip::hideText();
        // Placed only when the pointed row changes, so the window does not follow the pointer
        // within one thumbnail.
        if (m_previewNode != index) {
            m_preview.move(m_previewLeft, QCursor::pos().y() - 221);
            m_previewNode = index;
        }
        if (!m_preview.isVisible())
            m_preview.show();
        m_preview.showPicture(node->id);
    } else {
        m_preview.hide();
    }
    updateRow(index);
    if (m_hotNode.isValid())
        updateRow(m_hotNode);
    m_hotNode = index;
}

void ItemList::markThumbnailFailed(const QString& id)
{
    // Kept by id, so every row of the item shows it, and a report costs no walk through the rows.
    m_failedThumbnails.insert(id);
    refreshItem(id);
}

bool ItemList::isFavorite(const QString& id) const
{
    return m_favorites.isListed(id) || m_favorites.isStored(id);
}

void ItemList::deleteItemNode(const QString& id)
{
    const int row = m_rows->rowOf(id);
    if (row < 0)
        return;
    const QModelIndex index = m_rows->index(row);
    if (m_hotNode == index)
        m_hotNode = QPersistentModelIndex();
    if (m_previewNode == index)
        m_previewNode = QPersistentModelIndex();
    // A single-selection view makes the next row current and selected when its current row goes;
    // a removal selects nothing that was not selected.
    if (m_view && m_view->selectionModel() && m_view->selectionModel()->currentIndex() == index)
        m_view->selectionModel()->clearCurrentIndex();
    m_rows->removeAt(row);
}

qint32 ItemList::sortKey(const Item& record, quint8 column)
{
    switch (column) {
    case 0:
        return record.credit;
    case 1:
        return wholePrice(record.price);
    case 2:
        return record.volume;
    default:
        return 0; // any other column leaves every row equal, so a sort keeps the order
    }
}

qint32 ItemList::wholePrice(const QString& price)
{
    qint32 plainWhole = 0;
    if (plainWholeNumber(price, plainWhole))
        return plainWhole;
    bool ok = false;
    const double value = readDecimal(price, &ok);
    if (!ok)
        return 0;
    // Halves away from zero: 12.5 is 13. (glibc's "%.0f" would round 12.5 to even, giving 12.)
    const double whole = std::round(value);
    if (!(whole >= std::numeric_limits<qint32>::min() && whole <= std::numeric_limits<qint32>::max()))
        return 0; // too large for 32 bits, or not a number at all
    return static_cast<qint32>(whole);
}

qint32 ItemList::compareItems(int firstRow, int secondRow) const
{
    const auto key = [this](int row) {
        if (row < 0 || row >= m_rows->rowCount())
            return qint32(0);
        const Item* record = m_items.itemById(m_rows->nodeAt(row).id);
        return record ? sortKey(*record, m_sortColumn) : qint32(0);
    };
    const qint32 a = key(firstRow);
    const qint32 b = key(secondRow);
    // The sign only: a plain difference of two 32-bit values can overflow.
    return (a > b) - (a < b);
}

void ItemList::sortItemsBy(quint8 column, bool ascending)
{
    m_sortColumn = column;
    const int n = m_rows->rowCount();
    if (n < 2)
        return;
    // One key per row, looked up once (through the row's hint) and kept beside its row: the comparisons
    // then touch no record and the sort moves small pairs instead of chasing rows into a key table.
    std::vector<std::pair<qint32, int>> keyed(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row) {
        const Item* record = std::as_const(m_items).itemById(m_rows->nodeAt(row).id, m_rows->recordHint(row));
        keyed[static_cast<std::size_t>(row)] = {record ? sortKey(*record, column) : 0, row};
    }
    // Descending sorts by the reversed comparison, so equal rows keep their order in both directions.
    using TKeyed = std::pair<qint32, int>;
    if (ascending)
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const TKeyed& a, const TKeyed& b) { return a.first < b.first; });
    else
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const TKeyed& a, const TKeyed& b) { return b.first < a.first; });
    std::vector<int> order(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = keyed[k].second;
    m_rows->reorder(order);
}

QString ItemList::idAt(QPoint pos) const
{
    if (!m_view)
        return {};
    const QModelIndex index = m_view->indexAt(pos);
    return index.isValid() && index.model() == m_rows.get() ? m_rows->nodeAt(index.row()).id : QString();
}

int ItemList::rowCount() const
{
    return m_rows->rowCount();
}

QString ItemList::idAtRow(int row) const
{
    return row >= 0 && row < m_rows->rowCount() ? m_rows->nodeAt(row).id : QString();
}

bool ItemList::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_view || watched != m_view->viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // The list's own press handling stays out: it would select a row on a button press, which
        // only a press outside the buttons may do.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::MouseButton button = mouse->button();
        const QPoint pos = mouse->position().toPoint();
        itemMouseDown(button, pos, event->type() == QEvent::MouseButtonDblClick);
        Q_EMIT mousePressed(button, pos);
        return true;
    }
    case QEvent::MouseMove:
        itemMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        return true;
    case QEvent::MouseButtonRelease:
        return true;
    case QEvent::ToolTip:
        // No tooltip over the preview window: the pointer rests on a thumbnail while it shows.
        return m_preview.isVisible();
    case QEvent::Leave:
        // Leaving the list fast from a thumbnail brings no move over a row outside one.
        m_preview.hide();
        return false;
    default:
        return false;
    }
}
