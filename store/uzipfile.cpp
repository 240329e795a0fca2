#include "store/uzipfile.h"

#include "store/uerrors.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <zip.h>

TZipFile::TZipFile(const QString& path, const QString& password) : Password(password.toUtf8())
{
    int error = 0;
    Archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!Archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw TessalyError(QStringLiteral("Cannot open the resource archive %1: %2").arg(path, reason));
    }
    zip_set_default_password(Archive, Password.constData());
}

TZipFile::~TZipFile()
{
    if (Archive)
        zip_discard(Archive); // read-only: nothing to write back
}

bool TZipFile::ExtractStream(const QString& name, QIODevice& stream)
{
    zip_file_t* f = zip_fopen(Archive, name.toUtf8().constData(), 0);
    if (!f)
        return false;
    char buf[16384];
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            ok = false; // wrong password (checksum) or damaged data
            break;
        }
        if (n == 0)
            break;
        if (stream.write(buf, n) != n) {
            ok = false;
            break;
        }
    }
    if (zip_fclose(f) != 0)
        ok = false; // CRC mismatch is reported on close
    if (!ok)
        return false;
    return stream.seek(0);
}

bool TZipFile::ExtractBytes(const QString& name, QByteArray& bytes)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadWrite);
    if (!ExtractStream(name, buffer))
        return false;
    buffer.close();
    bytes = data;
    return true;
}

bool TZipFile::LoadPicture(const QString& name, const char* format, QImage& picture, QByteArray* raw)
{
    QByteArray data;
    if (!ExtractBytes(name, data))
        return false;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    QImage image;
    if (!reader.read(&image))
        return false;
    picture = image;
    if (raw)
        *raw = data;
    return true;
}

bool TZipFile::LoadBitmap(const QString& name, QImage& picture)
{
    return LoadPicture(name + QStringLiteral(".bmp"), "bmp", picture);
}

bool TZipFile::LoadGif(const QString& name, TGifPicture& picture)
{
    QImage first;
    QByteArray raw;
    if (!LoadPicture(name + QStringLiteral(".gif"), "gif", first, &raw))
        return false;
    picture.FirstFrame = first;
    picture.Data = raw;
    return true;
}

bool TZipFile::LoadJpeg(const QString& name, QImage& picture)
{
    return LoadPicture(name + QStringLiteral(".jpg"), "jpeg", picture);
}

bool TZipFile::LoadPng(const QString& name, QImage& picture)
{
    return LoadPicture(name + QStringLiteral(".png"), "png", picture);
}

QStringList TZipFile::EntryNames() const
{
    QStringList names;
    const zip_int64_t n = zip_get_num_entries(Archive, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* s = zip_get_name(Archive, static_cast<zip_uint64_t>(i), 0))
            names << QString::fromUtf8(s);
    return names;
}
