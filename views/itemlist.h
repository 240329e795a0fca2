#pragma once
#include "views/itemmodel.h"

#include <QAbstractListModel>
#include <QFont>
#include <QImage>
#include <QListView>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QStyleOptionViewItem;
class Favorites;
class ItemStore;
class Skin;
class ThumbnailCache;
class PreviewWindow;
struct Item;
class ItemDelegate;

// Binds the item list to the item records: draws the rows, reacts to the mouse over them (buttons, selection,
// the preview window) and sorts the rows on screen.
class ItemList : public QObject {
    Q_OBJECT
public:
    using OpenUrlFn = std::function<void(const QUrl&)>;

    static constexpr int rowHeight = 84;
    static constexpr int titleLimit = 192;

    // What the list is handed stays owned by the caller and must outlive it. openUrl receives the
    // http and https addresses a row's open button asks for.
    ItemList(QListView* tree, ItemStore& items, Favorites& favorites, ThumbnailCache& thumbnails, Skin& skin,
             PreviewWindow& preview, OpenUrlFn openUrl, QObject* parent = nullptr);
    ~ItemList() override;

    void setupItemTree();
    void loadRowImages();

    void addItemNode(const QString& id);
    // The rows of a whole listing at once, in order.
    void addItemNodes(const QStringList& ids);
    // Empties the item records and the list.
    void clearItems();
    // Repaints the first row that shows the id; nothing when there is none.
    void refreshItem(const QString& id);
    // The item's picture could not be fetched: its rows show the failed mark in place of the stand-by
    // picture until a picture is cached for them. A new list of the same items tries again.
    void markThumbnailFailed(const QString& id);
    // Paints one row; option.rect is the row's cell.
    void drawItemNode(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);

    // pos in the list viewport's coordinates. The button is not looked at: every button opens,
    // toggles the favourite or selects alike. The second press of a double-click only selects. A
    // failed favourite delete throws TessalyError and leaves the row and its record in place.
    void itemMouseDown(Qt::MouseButton button, QPoint pos, bool secondOfDoubleClick = false);
    void itemMouseMove(QPoint pos);
    // The keyboard's way to the row buttons: each acts on the selected row as its button does on
    // the pressed one, and does nothing when no row is selected. After a removal the row that took
    // the removed one's place takes the focus, unselected, so the keys go on from there once it is
    // chosen.
    void openSelected();
    void addSelectedToFavorites();
    void removeSelectedFavorite();
    void deleteItemNode(const QString& id);

    // Sign of the comparison of two rows by the sort column: negative, 0 or positive.
    qint32 compareItems(int firstRow, int secondRow) const;
    // Stable in both directions: rows that compare equal keep their order.
    void sortItemsBy(quint8 column, bool ascending);

    // The value a record is compared by: 0 credit, 1 whole price, 2 volume; 0 for other columns.
    static qint32 sortKey(const Item& record, quint8 column);
    // The price text as a whole number, halves away from zero; 0 when it is not a number or does
    // not fit in 32 bits.
    static qint32 wholePrice(const QString& price);
    // The one or two lines a title is drawn on: the untrimmed title when it fits in titleLimit
    // pixels, else the two trimmed halves of splitTitle.
    static QStringList titleLines(const QString& title, const std::function<int(QChar)>& charWidth);

    // The screen column the preview window's left edge keeps, beside the list.
    void setPreviewLeft(int left) { m_previewLeft = left; }
    int previewLeft() const { return m_previewLeft; }

    // Splits a title at limit pixels: the first line ends before the character that crosses it, the
    // second keeps the crossing character and drops the rest. Leaves both as they were when the
    // whole title fits.
    static void splitTitle(const QString& title, QString& first, QString& second, int limit,
                           const std::function<int(QChar)>& charWidth);

    // What assistive technology reads for a row: as its text the title, price, seller and 30-day sales
    // the row shows; as its description the row's buttons and their keys, and "已收藏" for an item
    // kept in the favourites. As its tooltip, a Tmall seller and the item's coupon, which the row has no
    // column for, as rich text that shows them literally.
    QString rowText(int row, int role) const;

    QString idAt(QPoint pos) const;
    int rowCount() const;
    QString idAtRow(int row) const;
    ItemModel& model() { return *m_rows; }
    QListView* list() const { return m_view; }

    // The row under the pointer and the row whose thumbnail the preview shows; invalid when none.
    // Both follow their rows through a sort.
    QModelIndex hotRow() const { return m_hotNode; }
    QModelIndex previewRow() const { return m_previewNode; }
    // Which of the hot row's buttons the pointer is over, and which was pressed (until it is drawn).
    bool isOpenHot() const { return m_hotOpen; }
    bool isFavoriteHot() const { return m_hotFavorite; }
    bool isOpenDown() const { return m_downOpen; }
    bool isFavoriteDown() const { return m_downFavorite; }
    quint8 sortColumn() const { return m_sortColumn; }

Q_SIGNALS:
    // After itemMouseDown, for every press on the list (the second press of a double-click too);
    // the main window opens its row menu on a right press.
    void mousePressed(Qt::MouseButton button, QPoint pos);
    // A favourite could not be stored or removed: the database's reason.
    void errorOccurred(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateRow(const QModelIndex& index);
    // Kept in the favourites table, or listed from it.
    bool isFavorite(const QString& id) const;
    QString selectedId() const;
    void openRow(const QString& id);
    void addFavorite(const QString& id);
    // Whether the favourite went.
    bool removeFavorite(const QString& id);

    QPointer<QListView> m_view;
    QImage m_selectedBackground;
    QImage m_openPicture, m_openPictureHot, m_openPictureDown;
    QImage m_addPicture, m_addPictureHot, m_addPictureDown;
    QImage m_removePicture, m_removePictureHot, m_removePictureDown;
    QPersistentModelIndex m_hotNode;
    QPersistentModelIndex m_previewNode;
    QSet<QString> m_failedThumbnails; // ids whose picture could not be fetched for this list
    bool m_hotOpen = false;
    bool m_hotFavorite = false;
    bool m_downOpen = false;
    bool m_downFavorite = false;
    quint8 m_sortColumn = 0;
    ItemStore& m_items;
    Favorites& m_favorites;
    ThumbnailCache& m_thumbnails;
    Skin& m_skin;
    int m_previewLeft = 0;
    PreviewWindow& m_preview;
    OpenUrlFn m_openUrl;
    std::unique_ptr<ItemModel> m_rows;
    std::unique_ptr<ItemDelegate> m_delegate;
    QFont m_textFont;
    QFont m_priceFont;
};
