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

// A cache file name is built from an item id only when the id is made of decimal digits.
inline bool isCacheableId(const QString& id)
{
    if (id.isEmpty())
        return false;
    for (QChar c : id)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}
