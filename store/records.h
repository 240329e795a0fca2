#pragma once
#include <QImage>
#include <QString>
#include <QtGlobal>

// One item of a list. The thumbnail is owned by the record; copies share the picture without owning
// it in any way that matters (QImage is implicitly shared).
struct Item {
    QString id;
    QString title;
    QString sellerNick;
    QString clickUrl;
    QString shopClickUrl;
    QString price;
    double commission = 0;
    QString pictureUrl;
    double cashBack = 0;
    qint32 salesCount = 0;
    qint32 credit = 0;
    QString location;
    qint32 volume = 0;
    QImage picture;
    // From today's affiliate search only (kept with a favourite since): the price before promotions
    // (price is what the buyer pays after them; equal when there are none), the coupon in the
    // platform's words ("满69减19") and its amount in yuan, and whether the seller is a Tmall shop.
    QString priceBeforePromotions;
    QString couponInfo;
    QString couponAmount;
    bool tmall = false;
    // A favourite's price today, as the platform last told it: not asked yet, still listed at
    // currentPrice (what the buyer pays, as price is), no longer listed, or kept under an id that
    // today's methods do not take (the classic dialect's numeric ids).
    enum class PriceCheck { NotAsked, Listed, Withdrawn, CannotFollow };
    PriceCheck priceCheck = PriceCheck::NotAsked;
    QString currentPrice;
};

// One category of the marketplace.
struct Category {
    QString cid;
    QString parentCid;
    QString name;
    bool loaded = false;
    QString isParent;
};

// The picture servers' size suffixes for a thumbnail: the one the classic answers' pictures have
// always been fetched with, and one the servers answer for today's affiliate search.
inline constexpr char kClassicThumbnailSuffix[] = "_b.jpg";
inline constexpr char kSquareThumbnailSuffix[] = "_310x310.jpg";

// One thumbnail request: the item, its picture and the size suffix its thumbnail is asked with.
struct ThumbnailRequest {
    QString id;
    QString pictureUrl;
    QString sizeSuffix = QString::fromLatin1(kClassicThumbnailSuffix);
};

// Where an item's thumbnail is fetched: its picture's address with the picture servers' suffix for
// the small size.
inline QString thumbnailAddress(const QString& pictureUrl,
                                const QString& sizeSuffix = QString::fromLatin1(kClassicThumbnailSuffix))
{
    return pictureUrl + sizeSuffix;
}
