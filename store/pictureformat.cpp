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

QImage readPictureFile(const QString& path, const char* format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return readPictureOfFormat(file, format);
}
