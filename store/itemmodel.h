#pragma once
#include "store/records.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

class Favorites;

// The items of a list, row by row, in the order they were listed until a sort reorders them. Each row
// holds its item's record, the state of its thumbnail and the position it arrived at, so a sort on
// column -1 puts the platform's order back.
class ItemModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        PriceRole,
        PriceBeforePromotionsRole,
        SellerRole,
        CreditRole,
        VolumeRole,
        LocationRole,
        CouponInfoRole,
        CouponAmountRole,
        TmallRole,
        ClickUrlRole,
        ShopClickUrlRole,
        // Kept in the favourites table or listed from it: the row shows the mark.
        FavoriteRole,
        // Listed from the favourites: the row's favourite button removes it.
        ListedFavoriteRole,
        // A ThumbnailState; the picture itself is Qt::DecorationRole, once it is there.
        ThumbnailStateRole,
        // A favourite's price change since it was kept, as priceChangeText says it.
        PriceChangeRole,
    };
    Q_ENUM(Role)
    enum ThumbnailState { ThumbnailWaiting, ThumbnailReady, ThumbnailFailed };
    Q_ENUM(ThumbnailState)

    // What a row keeps of a thumbnail: the preview window asks the cache for the whole picture.
    static constexpr QSize thumbnailSize{80, 80};

    // favorites must outlive the model: the rows ask it whether their items are kept.
    explicit ItemModel(Favorites& favorites, QObject* parent = nullptr);
    ~ItemModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Stable in both directions by sortKey: rows that compare equal keep their order. Column -1 puts
    // the rows back in the order they arrived in. Persistent indexes follow their rows. The order holds
    // for the rows appended later, also after the model is emptied for another list.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // The column of the last sort; -1 before any.
    int sortColumn() const { return m_sortColumn; }

    // All of them in one insertion: the view hears of the new rows once.
    void append(QList<Item> records);
    void clear();
    // Removes the first row with that id; false when there is none.
    bool remove(const QString& id);
    // The first row with that id, or -1.
    int rowOf(const QString& id) const;
    // The record of a row; row must be one of the model's.
    const Item& item(int row) const;
    // The record of the first row with that id, or null; valid until the rows change.
    const Item* itemById(const QString& id) const;

    // The thumbnail of every row of the item, scaled to fit in thumbnailSize with its aspect kept
    // unless it fits so already; it also takes the place of a failed mark.
    void setThumbnail(const QString& id, const QImage& picture);
    // The item's picture could not be fetched: its rows show the failed mark until a picture comes.
    void setThumbnailFailed(const QString& id);
    // The item was stored in or removed from the favourites: its rows show it.
    void favoriteChanged(const QString& id);
    // What the platform told of a favourite's price today: its rows show the change.
    void setPriceCheck(const QString& id, Item::PriceCheck check, const QString& currentPrice = {});

    // The value a record is compared by: 0 credit, 1 whole price, 2 volume, 4 the price change in
    // cents (a row without one as the highest); 0 for other columns.
    static constexpr int kPriceChangeColumn = 4;
    static qint32 sortKey(const Item& record, int column);
    // The price text as a whole number, halves away from zero; 0 when it is not a number or does not
    // fit in 32 bits.
    static qint32 wholePrice(const QString& price);

private:
    struct Row;
    bool isFavorite(const QString& id) const;
    QString rowText(const Item& item, int role) const;
    // Applies change to every row of the item and tells the view which rows changed.
    template <typename Change> void changeRowsOf(const QString& id, const QList<int>& roles, Change change);

    Favorites& m_favorites;
    std::vector<std::unique_ptr<Row>> m_rows;
    qint64 m_arrivals = 0; // rows appended since the last clear
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // id -> first row; rebuilt after a removal or a sort, kept up to date by append.
    mutable QHash<QString, int> m_firstRow;
    mutable bool m_indexStale = false;
    mutable qsizetype m_duplicateIds = 0; // rows whose id an earlier row has already
    void rebuildIndex() const;
};
