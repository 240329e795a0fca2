#include "store/pictureformat.h"

#include <QFile>
#include <QImageReader>

void readOnlyAsGivenFormat(QImageReader& reader)
{
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
}

QImage readPictureOfFormat(QIODevice& device, const char* format)
{
    QImageReader reader(&device, format);
    readOnlyAsGivenFormat(reader);
    QImage image;
    reader.read(&image);
    return image;
}

QImage readPictureFile(const QString& path, const char* format, QSize fitIn)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&file, format);
    readOnlyAsGivenFormat(reader);
    // The size from the header alone. A picture claiming more than a picture can sensibly be is refused
    // before anything is decoded: scaled decoding would otherwise get under Qt's allocation limit and
    // turn a header of 60000 x 60000 over a few bytes into a large grey picture.
    constexpr qint64 kMostPixels = 64LL * 1024 * 1024;
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMostPixels)
        return QImage();
    if (size.isValid() && !fitIn.isEmpty() && (size.width() > fitIn.width() || size.height() > fitIn.height()))
        reader.setScaledSize(size.scaled(fitIn, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image;
    reader.read(&image);
    return image;
}

QImage readPictureFile(const QString& path, const char* format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return readPictureOfFormat(file, format);
}
