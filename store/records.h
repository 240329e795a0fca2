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
    // From today's affiliate search only (not kept with a favourite): the coupon in the platform's
    // words ("满299元减20元"), and whether the seller is a Tmall shop.
    QString couponInfo;
    bool tmall = false;
};

// One category of the marketplace.
struct Category {
    QString cid;
    QString parentCid;
    QString name;
    bool loaded = false;
    QString isParent;
};

// One thumbnail request.
struct ThumbnailRequest {
    QString id;
    QString pictureUrl;
};

// Where an item's thumbnail is fetched: its picture's address with the platform's suffix for the
// small size.
inline QString thumbnailAddress(const QString& pictureUrl)
{
    return pictureUrl + QStringLiteral("_b.jpg");
}
