#pragma once
#include <QFont>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>

class ItemView;
class Skin;

// Draws one row of the item list from the model's roles: the thumbnail (the skin's stand-by picture
// while it is on its way, the failed mark when it could not be fetched; pictures whole, centred, in
// their own shape), the title on one or two lines, seller, prices, credit or shop marks, sales, the
// favourite mark and the two buttons in the state and places the view says.
class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int titleLimit = 192;

    // The skin must outlive the delegate; view is the one it draws for.
    ItemDelegate(ItemView& view, Skin& skin);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The row is as wide as the list less the room the vertical scroll bar may take.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The one or two lines a title is drawn on: the untrimmed title when it fits in limit pixels, else
    // the two trimmed halves of splitTitle. The title column is titleLimit wide in a list at its first
    // size, wider in a wider one.
    static QStringList titleLines(const QString& title, const std::function<int(QChar)>& charWidth,
                                  int limit = titleLimit);
    // Splits a title at limit pixels: the first line ends before the character that crosses it, the
    // second keeps the crossing character and drops the rest. Leaves both as they were when the whole
    // title fits.
    static void splitTitle(const QString& title, QString& first, QString& second, int limit,
                           const std::function<int(QChar)>& charWidth);

private:
    void paintButtons(QPainter* painter, const QModelIndex& index, bool listed) const;
    // The credit column from its label's left edge: see ItemView::CreditColumn.
    void paintCreditColumn(QPainter* painter, const QModelIndex& index, int left) const;
    void paintThumbnail(QPainter* painter, const QModelIndex& index) const;

    ItemView& m_view;
    Skin& m_skin;
    QFont m_textFont;
    QFont m_priceFont;
};
