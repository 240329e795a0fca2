#pragma once
#include <QImage>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QString>

#include <optional>

class QAction;
class ItemActions;
class PreviewWindow;
class Skin;
class ItemDelegate;

// The item list on screen: draws the rows of an ItemModel (through ItemDelegate, from the model's roles
// alone), follows the pointer over them (the buttons' hot and pressed pictures, the preview window over
// a thumbnail) and reports what the user asks for. It changes nothing but its own selection: opening an
// item and keeping or removing a favourite are the business of whoever listens.
class ItemView : public QListView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 84;

    // The skin and the preview window stay owned by the caller and must outlive the view.
    ItemView(Skin& skin, PreviewWindow& preview, QWidget* parent = nullptr);
    ~ItemView() override;

    // The screen column the preview window's left edge keeps, beside the list.
    void setPreviewLeft(int left) { m_previewLeft = left; }
    int previewLeft() const { return m_previewLeft; }

    // How much wider than at its first size the list is: the rows' title column takes that width, and
    // the columns right of it (price, credit, sales, buttons) move with the row's right end.
    void setExtraWidth(int extra);
    int extraWidth() const { return m_extraWidth; }
    // The left edge of the row buttons, in row coordinates.
    int buttonsLeft() const { return kButtonsLeft + m_extraWidth; }

    // What the credit column of the rows shows: the seller's credit picture under "信  誉：", or, where
    // the platform tells no credit, the Tmall mark and the coupon under a label of their own.
    enum class CreditColumn { SellerCredit, ShopMarks };
    void setCreditColumn(CreditColumn column);
    CreditColumn creditColumn() const { return m_creditColumn; }

    // The row under the pointer and the row whose thumbnail the preview shows; invalid when none.
    // Both follow their rows through a sort.
    QModelIndex hotRow() const { return m_hotRow; }
    QModelIndex previewRow() const { return m_previewRow; }
    // Which of the hot row's buttons the pointer is over, and which was pressed (until it is drawn).
    bool isOpenHot() const { return m_hotOpen; }
    bool isFavoriteHot() const { return m_hotFavorite; }
    bool isOpenDown() const { return m_downOpen; }
    bool isFavoriteDown() const { return m_downFavorite; }
    // Whether a pressed button of the row is to be drawn; the press shows at one paint only.
    bool takeOpenDown(const QModelIndex& index);
    bool takeFavoriteDown(const QModelIndex& index);

    // The row's button pictures: normal, hot and pressed.
    struct ButtonPictures {
        QImage normal, hot, down;
    };
    // The pictures of the rows, read from the skin when first asked for: the chosen row's background
    // and the buttons'.
    struct RowPictures {
        QImage selectedBackground;
        ButtonPictures open, add, remove;
    };
    const RowPictures& rowPictures() const;

    // The row buttons' zones and the thumbnail's, in row coordinates; the buttons' edges do not count.
    bool inOpenZone(QPoint p) const;
    bool inFavoriteZone(QPoint p) const;
    static bool inThumbnailZone(QPoint p);

Q_SIGNALS:
    // The row's open button, or Enter on the selected row: the item's id and its row, which tells
    // apart two rows of the same id.
    void openRequested(const QString& id, int row);
    // The favourite button of a row not listed from the favourites, or Ctrl+D on the selected row.
    void addFavoriteRequested(const QString& id, int row);
    // The favourite button of a row listed from the favourites, or Delete on such a row selected.
    void removeFavoriteRequested(const QString& id);
    // A right press on a row (the second press of a double-click too); globalPos is on the screen.
    void contextMenuRequested(const QModelIndex& index, const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    static constexpr int kButtonsLeft = 600;

    void buildKeys();
    // A press at pos (viewport coordinates), with any button: opens, asks for the favourite or selects.
    // The second press of a double-click acts on no button (its first press did); a left double-click
    // outside the buttons opens the row its first press chose.
    void press(QMouseEvent* event, bool secondOfDoubleClick);
    // The pointer at pos in the viewport, globalPos on the screen.
    void pointerAt(QPoint pos, QPoint globalPos);
    // The preview of the row whose thumbnail the pointer is on: its picture read when the row or the
    // state of its thumbnail changes, and shown only when there is a picture to show.
    void previewRowUnderPointer(const QModelIndex& index, QPoint globalPos);
    void refreshPreview();
    void hidePreview();
    // Where the preview goes for a pointer at globalPos: beside the list, above the pointer, and
    // within the screen that shows the pointer.
    QPoint previewPlace(QPoint globalPos) const;
    void updateRow(const QModelIndex& index);
    // The id of the selected row; empty when the current row is not chosen.
    QString selectedId() const;
    void removeSelectedFavorite();

    Skin& m_skin;
    PreviewWindow& m_preview;
    ItemDelegate* m_delegate = nullptr;
    mutable std::optional<RowPictures> m_rowPictures;
    QPersistentModelIndex m_hotRow;
    QPersistentModelIndex m_previewRow;
    // The thumbnail state the preview's picture was read at (-1: not read), and whether one was read.
    int m_previewState = -1;
    bool m_previewLoaded = false;
    // The pointer is on the thumbnail of m_previewRow.
    bool m_onPreviewThumbnail = false;
    // The row the last press chose (outside the buttons); invalid after a press on a button.
    QPersistentModelIndex m_pressedRow;
    bool m_hotOpen = false;
    bool m_hotFavorite = false;
    bool m_downOpen = false;
    bool m_downFavorite = false;
    int m_previewLeft = 0;
    int m_extraWidth = 0;
    CreditColumn m_creditColumn = CreditColumn::SellerCredit;
};

// Has actions carry out what the view's user asks for.
void connectItemActions(ItemView& view, ItemActions& actions);
