#include "store/qrcode.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace {

constexpr int kQuietModules = 4;
// What a code may become: 177 modules of the largest version with its quiet zone, at this scale.
constexpr int kMostScale = 64;

} // namespace

QImage qrCodePicture(const QByteArray& text, int scale)
{
    if (text.isEmpty() || text.size() > kQrCodeMostBytes || scale <= 0 || scale > kMostScale)
        return {};
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int modules = code->width;
    const int side = (modules + 2 * kQuietModules) * scale;
    QImage picture(side, side, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each module's byte says whether it is dark.
            if (code->data[y * modules + x] & 1)
                painter.fillRect((x + kQuietModules) * scale, (y + kQuietModules) * scale, scale, scale, Qt::black);
        }
    }
    return picture;
}
