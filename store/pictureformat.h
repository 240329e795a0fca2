#pragma once
#include <QImage>

class QImageReader;
class QIODevice;
class QString;

// Pictures read as the format they are known to be. With format detection on (Qt's default), Qt asks
// image plugins in turn whether they read a format, even one it was told, loading each plugin it asks
// and that plugin's libraries, until one says yes: for a JPEG or a GIF that is nearly every plugin
// there is, for a BMP or PNG (which Qt reads itself) every one.

// Makes the reader take only the format it was made with.
void readOnlyAsGivenFormat(QImageReader& reader);
// The picture of the format ("bmp", "gif", "jpeg", "png") from device or the file at path; a null
// image when it cannot be read.
QImage readPictureOfFormat(QIODevice& device, const char* format);
QImage readPictureFile(const QString& path, const char* format);
// The same, decoded at no more than fitIn, its aspect kept: a large picture is scaled as it is decoded
// (a JPEG's decoder skips what it would throw away), so a 5000 x 5000 file never becomes a 100 MB image.
QImage readPictureFile(const QString& path, const char* format, QSize fitIn);
