#include "views/itemdelegate.h"

#include "skin/skin.h"
#include "store/itemmodel.h"
#include "store/text.h"
#include "views/itemview.h"
#include "views/viewfont.h"

#include <QPainter>

#include <algorithm>

namespace {

// What a row of a kept item shows beside its buttons.
const QString kFavoriteMark = QStringLiteral("★已收藏");
// What the thumbnail area says when the picture could not be fetched.
const QString kThumbnailFailedText = QStringLiteral("加载失败");

constexpr int kOpenButtonY = 31;
constexpr int kFavoriteButtonY = 57;
constexpr QRect kThumbRect(1, 1, 80, 80);
// The room kept free between a column's text and the next column.
constexpr int kColumnGap = 4;
// The credit column, from its label to the sales column.
constexpr int kCreditColumnWidth = 460 - 304;
// The favourite mark, from the buttons' left edge.
constexpr int kFavoriteMarkLeft = 4;
constexpr int kFavoriteMarkTop = 8;
const QColor kFavoriteMarkColour(255, 102, 0);
const QColor kFailedBackground(255, 236, 236);
const QColor kFailedTextColour(204, 51, 51);
const QColor kBeforePromotionsColour(128, 128, 128);
const QColor kShopMarkColour(255, 68, 0);

void drawText(QPainter* painter, int x, int y, const QString& text, const QFont& font, const QColor& colour)
{
    if (text.isEmpty())
        return;
    painter->setFont(font);
    painter->setPen(colour);
    // Row positions are the top-left corner of the text, as the rows were laid out.
    painter->drawText(QPoint(x, y + painter->fontMetrics().ascent()), text);
}

// The text cut with an ellipsis to width pixels of the painter's font; nothing where no room is left.
QString elided(const QPainter* painter, const QString& text, int width)
{
    return width <= 0 ? QString() : painter->fontMetrics().elidedText(text, Qt::ElideRight, width);
}

void drawPicture(QPainter* painter, int x, int y, const QImage& picture)
{
    if (!picture.isNull())
        painter->drawImage(QPoint(x, y), picture);
}

// The credit column's labels: the seller's credit, and where the platform tells none, the marks shown
// in its place.
const QString kCreditLabel = QStringLiteral("信  誉：");
const QString kShopMarksLabel = QStringLiteral("标  签：");

// The picture scaled to fit in area, its shape kept, and centred there.
QRect fittedRect(QSize picture, const QRect& area)
{
    const QSize size = picture.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

// Today's affiliate search tells no seller's credit: its column shows what the search does tell, a
// Tmall shop and a coupon ("天猫 券19元").
QString shopMarks(const QModelIndex& index)
{
    QStringList marks;
    if (index.data(ItemModel::TmallRole).toBool())
        marks << QStringLiteral("天猫");
    const QString amount = index.data(ItemModel::CouponAmountRole).toString();
    if (!amount.isEmpty())
        marks << QStringLiteral("券") + amount + u'元';
    else if (!index.data(ItemModel::CouponInfoRole).toString().isEmpty())
        marks << QStringLiteral("有券");
    return marks.join(u' ');
}

} // namespace

ItemDelegate::ItemDelegate(ItemView& view, Skin& skin)
    : QStyledItemDelegate(&view), m_view(view), m_skin(skin), m_textFont(rowFont(9)), m_priceFont(rowFont(15, true))
{
}

QSize ItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(std::max(0, m_view.width() - 20), ItemView::rowHeight);
}

void ItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setBackgroundMode(Qt::TransparentMode);

    const QImage& selected = m_view.rowPictures().selectedBackground;
    if ((option.state & QStyle::State_Selected) && !selected.isNull())
        painter->drawImage(QRect(0, 0, option.rect.width(), option.rect.height()), selected);

    const bool listed = index.data(ItemModel::ListedFavoriteRole).toBool();
    if (index.data(ItemModel::FavoriteRole).toBool())
        drawText(painter, m_view.buttonsLeft() + kFavoriteMarkLeft, kFavoriteMarkTop, kFavoriteMark, m_textFont,
                 kFavoriteMarkColour);
    paintButtons(painter, index, listed);
    paintThumbnail(painter, index);

    // Columns right of the title move with the row's right end; the title takes the width between.
    const int shift = m_view.extraWidth();
    const QColor black(0, 0, 0);
    painter->setFont(m_textFont);
    const QFontMetrics metrics = painter->fontMetrics();
    const QStringList title = titleLines(
        index.data(ItemModel::TitleRole).toString(), [&metrics](QChar c) { return metrics.horizontalAdvance(c); },
        titleLimit + shift);
    const QColor titleColour(37, 61, 223);
    drawText(painter, 85, 5, title.value(0), m_textFont, titleColour);
    drawText(painter, 85, 25, title.value(1), m_textFont, titleColour);

    // Every field keeps to its column, cut with an ellipsis where it would run into the next.
    const QString seller = QStringLiteral("掌柜：");
    const int sellerLeft = 85 + metrics.horizontalAdvance(seller);
    drawText(painter, 85, 50, seller, m_textFont, black);
    drawText(painter, sellerLeft, 50,
             elided(painter, index.data(ItemModel::SellerRole).toString(), 304 + shift - kColumnGap - sellerLeft),
             m_textFont, QColor(255, 20, 20));

    drawText(painter, 304 + shift, 10, QStringLiteral("淘宝价："), m_textFont, black);
    const int priceRight = m_view.buttonsLeft() - kColumnGap;
    painter->setFont(m_priceFont);
    const QString price = elided(painter, index.data(ItemModel::PriceRole).toString(), priceRight - (349 + shift));
    drawText(painter, 349 + shift, 5, price, m_priceFont, QColor(9, 139, 200));
    // The price struck through beside the price the buyer pays, in what room is left.
    const QString before = index.data(ItemModel::PriceBeforePromotionsRole).toString();
    if (!before.isEmpty() && before != price) {
        QFont struck = m_textFont;
        struck.setStrikeOut(true);
        const int beforeLeft = 349 + shift + QFontMetrics(m_priceFont).horizontalAdvance(price) + 6;
        painter->setFont(struck);
        drawText(painter, beforeLeft, 12, elided(painter, before, priceRight - beforeLeft), struck,
                 kBeforePromotionsColour);
    }
    paintCreditColumn(painter, index, 304 + shift);
    // A favourite's price since it was kept: down in green, up in red, otherwise grey.
    if (const QString change = index.data(ItemModel::PriceChangeRole).toString(); !change.isEmpty()) {
        const QColor colour = change.startsWith(u'降')   ? QColor(0, 140, 60)
                              : change.startsWith(u'涨') ? QColor(220, 40, 40)
                                                         : QColor(120, 120, 120);
        drawText(painter, 460 + shift, 10, change, m_textFont, colour);
    }

    drawText(painter, 460 + shift, 50, QStringLiteral("30天销售记录："), m_textFont, black);
    painter->setFont(m_priceFont);
    drawText(painter, 540 + shift, 45,
             elided(painter, QString::number(index.data(ItemModel::VolumeRole).toInt()), priceRight - (540 + shift)),
             m_priceFont, QColor(249, 59, 39));

    const int listWidth = m_view.viewport()->width();
    painter->fillRect(QRect(0, ItemView::rowHeight - 1, std::max(listWidth, option.rect.width()), 1),
                      QColor(168, 168, 168));
    painter->restore();
}

void ItemDelegate::paintCreditColumn(QPainter* painter, const QModelIndex& index, int left) const
{
    const QImage* credit = m_skin.creditIcon(index.data(ItemModel::CreditRole).toInt());
    const QString marks = credit ? QString() : shopMarks(index);
    // A row of a platform that tells no credit says nothing there when it has no mark either; a row
    // kept from a platform that told one still shows its credit.
    if (m_view.creditColumn() == ItemView::CreditColumn::ShopMarks && !credit && marks.isEmpty())
        return;
    const bool labelledMarks = m_view.creditColumn() == ItemView::CreditColumn::ShopMarks && !credit;
    drawText(painter, left, 50, labelledMarks ? kShopMarksLabel : kCreditLabel, m_textFont, QColor(0, 0, 0));
    if (credit)
        drawPicture(painter, left + 45, 47, *credit);
    else
        drawText(painter, left + 45, 50, elided(painter, marks, kCreditColumnWidth - 45 - kColumnGap), m_textFont,
                 kShopMarkColour); // the label set the font
}

void ItemDelegate::paintButtons(QPainter* painter, const QModelIndex& index, bool listed) const
{
    const ItemView::RowPictures& pictures = m_view.rowPictures();
    const ItemView::ButtonPictures& open = pictures.open;
    const ItemView::ButtonPictures& favorite = listed ? pictures.remove : pictures.add;
    const int left = m_view.buttonsLeft();
    drawPicture(painter, left, kOpenButtonY, open.normal);
    drawPicture(painter, left, kFavoriteButtonY, favorite.normal);
    if (!m_view.hotRow().isValid() || m_view.hotRow() != index)
        return;
    if (m_view.isOpenHot())
        drawPicture(painter, left, kOpenButtonY, open.hot);
    if (m_view.isFavoriteHot())
        drawPicture(painter, left, kFavoriteButtonY, favorite.hot);
    // A press shows its picture at one paint only; the hot picture comes back at the next.
    if (m_view.takeOpenDown(index))
        drawPicture(painter, left, kOpenButtonY, open.down);
    if (m_view.takeFavoriteDown(index))
        drawPicture(painter, left, kFavoriteButtonY, favorite.down);
}

void ItemDelegate::paintThumbnail(QPainter* painter, const QModelIndex& index) const
{
    // Pictures keep their shape: drawn whole and centred in the thumbnail's square.
    switch (index.data(ItemModel::ThumbnailStateRole).toInt()) {
    case ItemModel::ThumbnailReady:
        if (const QImage picture = index.data(Qt::DecorationRole).value<QImage>(); !picture.isNull())
            painter->drawImage(fittedRect(picture.size(), kThumbRect), picture);
        break;
    case ItemModel::ThumbnailFailed:
        painter->fillRect(kThumbRect, kFailedBackground);
        painter->setFont(m_textFont);
        painter->setPen(kFailedTextColour);
        painter->drawText(kThumbRect, Qt::AlignCenter, kThumbnailFailedText);
        break;
    default:
        if (const QImage& waiting = m_skin.placeholder(); !waiting.isNull())
            painter->drawImage(fittedRect(waiting.size(), kThumbRect), waiting);
        break;
    }
}

void ItemDelegate::splitTitle(const QString& title, QString& first, QString& second, int limit,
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

QStringList ItemDelegate::titleLines(const QString& title, const std::function<int(QChar)>& charWidth, int limit)
{
    // The width is the sum of the characters' widths, as the split measures it, so a title is either
    // drawn whole or split, never lost between the two.
    qint64 width = 0;
    for (QChar c : title)
        width += charWidth(c);
    if (width <= limit)
        return {title};
    QString first;
    QString second;
    splitTitle(title, first, second, limit, charWidth);
    return {trimBlanks(first), trimBlanks(second)};
}
