#pragma once
#include "api/dialectcommon.h"

#include <QFrame>

class ItemView;
class QAbstractItemModel;
class ListNote;
class PictureButton;
class PreviewWindow;
class QCheckBox;
class QLabel;
class QLineEdit;
class Skin;
class ZipFile;

// The item list with the sort bar over it (the sort buttons, the button back from the favourites and,
// where the platform narrows the result, the filter strip: coupons, Tmall, a price range) and, between
// the bar and the rows, the line that says what is listed.
class ListPanel : public QFrame {
    Q_OBJECT
public:
    // The list shows the skin's pictures and places the preview window; both stay the caller's.
    ListPanel(Skin& skin, PreviewWindow& preview, bool withFilterStrip, QWidget* parent = nullptr);

    ItemView* itemView() const { return m_itemView; }
    // The rows the list shows; they stay the caller's.
    void setModel(QAbstractItemModel* model);
    // Why the list is empty, inside it.
    ListNote* note() const { return m_note; }
    void dress(ZipFile& archive);
    void setBackVisible(bool visible);
    // The filter strip takes no input while it has nothing to narrow (the favourites).
    void setFilterEnabled(bool enabled);
    // Empties the filter strip and asks for the list without its narrowing.
    void clearFilter();
    // Marks the sort button whose order the rows are in (0 credit, 1 price, 2 sales); -1 marks none.
    void markSortButton(int column);
    // The line above the rows.
    void setCaption(const QString& text);
    // Adds owner's key for the back button.
    void addKeys(QWidget* owner);

Q_SIGNALS:
    // A sort button's press: column 0 is the seller's credit, 1 the price, 2 the sales.
    void sortPressed(quint8 column);
    void backRequested();
    // What the filter strip narrows the result to; its order is left to the caller.
    void filterRequested(const ListFilter& filter);
    // The strip's prices do not make a range the platform takes: nothing is asked for, and the strip
    // shows the reason beside the price.
    void filterRefused(const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildFilterStrip();
    void applyFilter();
    void refuseFilter(QLineEdit* edit, const QString& reason);

    QWidget* m_sortBar = nullptr;
    QLabel* m_sortBarPicture = nullptr;
    PictureButton *m_creditSortButton = nullptr, *m_priceSortButton = nullptr, *m_salesSortButton = nullptr,
                  *m_cashBackSortButton = nullptr, *m_backButton = nullptr;
    QLabel* m_caption = nullptr;
    ItemView* m_itemView = nullptr;
    ListNote* m_note = nullptr;
    // The filter strip, where the platform narrows the result; empty otherwise.
    QList<QWidget*> m_filterStrip;
    QCheckBox* m_couponFilter = nullptr;
    QCheckBox* m_tmallFilter = nullptr;
    QLineEdit* m_minPriceEdit = nullptr;
    QLineEdit* m_maxPriceEdit = nullptr;
};
