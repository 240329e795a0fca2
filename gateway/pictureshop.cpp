/*
 * Draws an item's picture and hands it out as JPEG or PNG bytes. draw() derives colours, shape and
 * stripes from the item's fields alone, so two drawings of an item are alike. jpeg() keeps its
 * bytes in a cache under a mutex, while png() draws anew on each call.
 */
#include "gateway/pictureshop.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

const qsizetype kMaxCachedPictures = 5000;

// Returns an empty array when the image cannot be written. A quality of -1 leaves the choice to
// the format's default.
QByteArray encode(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace

QImage PictureShop::draw(const DemoItem& item)
{
    // The fixed seed replaces Qt's seed that changes with each process, so an item keeps its hue
    // and shape from run to run.
    const size_t hash = qHash(item.numIid, 0x7e55a1u);
    const int hue = int(hash % 360);
    QImage image(item.picWidth, item.picHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, image.width(), image.height());
    background.setColorAt(0, QColor::fromHsv(hue, 60, 250));
    background.setColorAt(1, QColor::fromHsv(hue, 140, 210));
    p.fillRect(image.rect(), background);

    const QRectF box(image.width() * 0.2, image.height() * 0.2, image.width() * 0.6, image.height() * 0.6);
    p.setPen(QPen(QColor::fromHsv((hue + 180) % 360, 200, 120), 4));
    p.setBrush(QColor::fromHsv((hue + 180) % 360, 170, 230));
    switch ((hash >> 9) % 4) {
    case 0:
        p.drawEllipse(box);
        break;
    case 1:
        p.drawRoundedRect(box, 18, 18);
        break;
    case 2:
        p.drawPolygon(QPolygonF({QPointF(box.center().x(), box.top()), box.bottomRight(), box.bottomLeft()}));
        break;
    default:
        p.drawPolygon(QPolygonF({QPointF(box.center().x(), box.top()), QPointF(box.right(), box.center().y()),
                                 QPointF(box.center().x(), box.bottom()), QPointF(box.left(), box.center().y())}));
    }
    // A stripe per credit level, so the same seller's pictures look related.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 160));
    // One to six stripes: level 5 gives 5 % 6 + 1 = 6, level 7 gives 2.
    for (int i = 0; i < item.creditLevel % 6 + 1; ++i)
        p.drawRect(QRectF(8 + i * 12, image.height() - 18, 8, 10));
    // Painting has to end before the image is handed on, because the painter still refers to it.
    p.end();
    return image;
}

QByteArray PictureShop::jpeg(const DemoItem& item)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_cache.constFind(item.numIid);
        if (it != m_cache.constEnd())
            return *it;
    }
    // Drawn without the lock, so a slow drawing does not hold up other pictures. Two threads may
    // draw the same item at once; the later insert then replaces equal bytes.
    const QByteArray bytes = encode(draw(item), "jpg", 85);
    std::lock_guard lock(m_mutex);
    // Drawing is deterministic, so dropping the cache when it grows large only costs time.
    if (m_cache.size() >= kMaxCachedPictures)
        m_cache.clear();
    m_cache.insert(item.numIid, bytes);
    return bytes;
}

QByteArray PictureShop::png(const DemoItem& item) const
{
    return encode(draw(item), "png", -1);
}
