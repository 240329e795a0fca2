#pragma once
#include "gateway/democatalogue.h"

#include <QByteArray>
#include <QHash>
#include <QImage>

#include <mutex>

// Item pictures drawn on demand: a coloured tile with a simple shape, its size taken from the item
// so that lists mix pictures smaller and larger than a row's thumbnail. Encoded bytes are kept per
// item after the first request.
class PictureShop {
public:
    QByteArray Jpeg(const DemoItem& item);
    // The same picture as PNG, for the fault that serves a picture which is not a JPEG.
    QByteArray Png(const DemoItem& item) const;
    static QImage Draw(const DemoItem& item);

private:
    std::mutex Mutex;
    QHash<QString, QByteArray> Cache;
};
