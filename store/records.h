#pragma once
#include <QImage>
#include <QString>
#include <QtGlobal>

// One item of a list. The thumbnail is owned by the record; copies share the picture without owning
// it in any way that matters (QImage is implicitly shared).
struct Item {
    QString fid;
    QString fTitle;
    QString fNick;
    QString fClick;
    QString fShopClick;
    QString fPrice;
    double fYongjin = 0;
    QString fPicUrl;
    double fFanxian = 0;
    qint32 fXiaoCount = 0;
    qint32 fCredit = 0;
    QString fAddress;
    qint32 fVolume = 0;
    QImage Picture;
};

// One category of the marketplace.
struct Category {
    QString cid;
    QString parent_cid;
    QString name;
    bool Loaded = false;
    QString is_parent;
};

// One thumbnail request.
struct ThumbnailRequest {
    QString fid;
    QString fPicUrl;
};

// A cache file name is built from an item id only when the id is made of decimal digits.
inline bool IsCacheableId(const QString& id)
{
    if (id.isEmpty())
        return false;
    for (QChar c : id)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}
