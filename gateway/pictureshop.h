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
    QByteArray jpeg(const DemoItem& item);
    // The same picture as PNG, for the fault that serves a picture which is not a JPEG.
    QByteArray png(const DemoItem& item) const;
    static QImage draw(const DemoItem& item);

private:
    std::mutex m_mutex;
    QHash<QString, QByteArray> m_cache;
};
