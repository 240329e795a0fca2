#include "skin/zipfile.h"

#include "skin/zipreadahead.h"
#include "store/errors.h"
#include "store/pictureformat.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zip.h>

ZipFile::ZipFile(const QString& path, const QByteArray& password) : m_path(path), m_password(password)
{
    int error = 0;
    m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!m_archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw TessalyError(QStringLiteral("Cannot open the resource archive %1: %2").arg(path, reason));
    }
    zip_set_default_password(m_archive, m_password.constData());
}

ZipFile::~ZipFile()
{
    m_readAhead.reset(); // its threads stop before the archive closes
    if (m_archive)
        zip_discard(m_archive); // read-only: nothing to write back
}

namespace {

constexpr int kAesIterations = 1000;

int aesKeyLength(zip_uint16_t method)
{
    switch (method) {
    case ZIP_EM_AES_128:
        return 16;
    case ZIP_EM_AES_192:
        return 24;
    case ZIP_EM_AES_256:
        return 32;
    default:
        return 0;
    }
}

} // namespace

// Asked before opening: libzip 1.7 does not free what it built when it refuses an entry's encryption
// or compression method.
zip_file* ZipFile::openEntry(zip* archive, quint64 index)
{
    zip_error_clear(archive); // what a refusal leaves behind is this entry's alone
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
        return nullptr;
    // Every entry of the resource archive is written with its password: one that is not encrypted was
    // put there by someone else, and is refused as a wrong password would be.
    if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE) {
        zip_error_set(zip_get_error(archive), ZIP_ER_NOPASSWD, 0);
        return nullptr;
    }
    if (!zip_encryption_method_supported(st.encryption_method, 0))
        return nullptr;
    // A stated size over the cap is refused before anything is inflated; the bytes really read are
    // counted against it as well, since the header may lie.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxEntryBytes) {
        zip_error_set(zip_get_error(archive), ZIP_ER_INCONS, 0);
        return nullptr;
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        return nullptr;
    // Opening an encrypted entry checks the password against the entry's own verifier; a WinZip AES
    // entry derives its keys here, once per open.
    return zip_fopen_index(archive, index, 0);
}

// 7-Zip writes WinZip AES entries as AE-2, whose CRC field is zero: the authentication code vouches
// for the data instead. libzip 1.7.3 spares only entries under 20 bytes its CRC check, so it reads such
// an entry whole and then reports a CRC error, the very error it gives for a failed authentication
// code. Such an entry's code is checked here, with the keys derived by OpenSSL.
bool ZipFile::aesEntryAuthentic(zip* archive, const QByteArray& password, quint64 index, quint16 method,
                                quint64 packedSize)
{
    const int keyLength = aesKeyLength(method);
    const qsizetype saltLength = keyLength / 2;
    constexpr qsizetype kVerifierLength = 2;
    constexpr qsizetype kCodeLength = 10;
    if (keyLength == 0 || packedSize < static_cast<quint64>(saltLength + kVerifierLength + kCodeLength))
        return false;
    zip_file_t* f = zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED);
    if (!f)
        return false;
    // Read in chunks rather than sized up front: only the bytes really there should cost memory.
    QByteArray raw;
    constexpr qsizetype kChunk = 64 * 1024;
    while (static_cast<quint64>(raw.size()) < packedSize) {
        const qsizetype before = raw.size();
        const auto want = static_cast<qsizetype>(std::min<quint64>(kChunk, packedSize - static_cast<quint64>(before)));
        raw.resize(before + want);
        const zip_int64_t n = zip_fread(f, raw.data() + before, static_cast<zip_uint64_t>(want));
        raw.resize(before + std::max<qsizetype>(0, static_cast<qsizetype>(n)));
        if (n <= 0)
            break;
    }
    zip_fclose(f); // a raw read of a stored entry ends in a CRC complaint about the ciphertext
    if (static_cast<quint64>(raw.size()) != packedSize)
        return false;

    // The encryption key, the authentication key and the password verifier, as libzip derived them;
    // libzip takes the password as a C string.
    QByteArray keys(2 * keyLength + kVerifierLength, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), static_cast<int>(qstrlen(password.constData())),
                               reinterpret_cast<const unsigned char*>(raw.constData()), static_cast<int>(saltLength),
                               kAesIterations, static_cast<int>(keys.size()),
                               reinterpret_cast<unsigned char*>(keys.data())) != 1)
        return false;
    bool authentic = keys.sliced(2 * keyLength) == QByteArrayView(raw).sliced(saltLength, kVerifierLength);
    if (authentic) {
        QMessageAuthenticationCode mac(QCryptographicHash::Sha1, keys.sliced(keyLength, keyLength));
        mac.addData(raw.constData() + saltLength + kVerifierLength,
                    raw.size() - saltLength - kVerifierLength - kCodeLength);
        authentic = mac.result().left(kCodeLength) == raw.right(kCodeLength);
    }
    OPENSSL_cleanse(keys.data(), static_cast<size_t>(keys.size()));
    return authentic;
}

bool ZipFile::passwordRefused()
{
    const zip_int64_t entries = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_archive, index, 0, &st) != 0)
            continue;
        if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE)
            return true;
        // Each check lets a wrong password through now and then (1 in 256 for traditional PKWARE,
        // 1 in 65536 for AES), so the next entry is asked until one refuses it.
        zip_file_t* f = openEntry(m_archive, index);
        if (f) {
            zip_fclose(f);
            continue;
        }
        const int error = zip_error_code_zip(zip_get_error(m_archive));
        if (error == ZIP_ER_WRONGPASSWD)
            return true;
        // libzip does not even try an empty password on a WinZip AES entry: it cannot be the one.
        if (m_password.constData()[0] == '\0' && (error == ZIP_ER_INVAL || error == ZIP_ER_NOPASSWD))
            return true;
    }
    return false;
}

void ZipFile::readAhead(int threads, qint64 maxBytes, int (*rank)(const QString& name))
{
    if (m_readAhead)
        return;
    m_readAhead = ZipReadAhead::adopt(m_path, m_password);
    if (!m_readAhead && threads > 0)
        m_readAhead = std::make_shared<ZipReadAhead>(m_path, m_password, threads, maxBytes, rank);
}

bool ZipFile::extractStream(const QString& name, QIODevice& stream)
{
    if (m_readAhead) {
        QByteArray bytes;
        if (m_readAhead->take(name, bytes) == ZipReadAhead::Take::Handed)
            return stream.write(bytes) == bytes.size() && stream.seek(0);
    }
    const zip_int64_t found = zip_name_locate(m_archive, name.toUtf8().constData(), 0);
    if (found < 0)
        return false;
    return readEntry(m_archive, m_password, static_cast<zip_uint64_t>(found), stream);
}

bool ZipFile::readEntry(zip* archive, const QByteArray& password, quint64 index, QIODevice& stream)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
        return false;
    zip_file_t* f = openEntry(archive, index);
    if (!f)
        return false;
    // Read in chunks: the stated size comes from a directory that may be damaged, and only the bytes
    // really there should cost memory.
    char buf[16384];
    quint64 total = 0;
    bool ok = true;
    bool crcComplaint = false;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            // Damaged data, a failed CRC or authentication code, or a password that slipped through.
            crcComplaint = zip_error_code_zip(zip_file_get_error(f)) == ZIP_ER_CRC;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<quint64>(n);
        // More than the header stated, or than any entry may hold: stop before it costs more.
        if (total > kMaxEntryBytes || ((st.valid & ZIP_STAT_SIZE) && total > st.size)) {
            ok = false;
            break;
        }
        if (stream.write(buf, n) != n) {
            ok = false;
            break;
        }
    }
    const int closeError = zip_fclose(f); // a CRC mismatch is reported here too
    if (closeError != 0)
        ok = false;
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size)
        ok = false;
    const bool whole = (st.valid & ZIP_STAT_SIZE) && total == st.size;
    // An AE-2 entry read whole, of which only the zero CRC field disagrees once its code is checked.
    if (!ok && whole && crcComplaint && (closeError == 0 || closeError == ZIP_ER_CRC) && (st.valid & ZIP_STAT_CRC) &&
        st.crc == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && aesKeyLength(st.encryption_method) > 0)
        ok = aesEntryAuthentic(archive, password, index, st.encryption_method, st.comp_size);
    if (!ok)
        return false;
    return stream.seek(0);
}

bool ZipFile::extractBytes(const QString& name, QByteArray& bytes)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadWrite);
    if (!extractStream(name, buffer))
        return false;
    buffer.close();
    bytes = data;
    return true;
}

bool ZipFile::loadPicture(const QString& name, const char* format, QSize place, QImage& picture, QByteArray* raw)
{
    QByteArray data;
    if (!extractBytes(name, data))
        return false;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    readOnlyAsGivenFormat(reader);
    // Measured from the header before a pixel is decoded: a few bytes can claim a picture of gigabytes.
    const QSize size = reader.size();
    const auto withinCap = [](QSize s) {
        return s.isValid() && !s.isEmpty() && s.width() <= kMaxPictureSide && s.height() <= kMaxPictureSide &&
               qint64(s.width()) * s.height() <= kMaxPicturePixels;
    };
    if (!withinCap(size))
        return false;
    if (place.isValid() && !place.isEmpty() && (size.width() > place.width() || size.height() > place.height()))
        reader.setScaledSize(size.scaled(place, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image;
    if (!reader.read(&image) || !withinCap(image.size()))
        return false;
    picture = image;
    if (raw)
        *raw = data;
    return true;
}

bool ZipFile::loadBitmap(const QString& name, QImage& picture, QSize place)
{
    return loadPicture(name + QStringLiteral(".bmp"), "bmp", place, picture);
}

bool ZipFile::loadGif(const QString& name, GifPicture& picture, QSize place)
{
    QImage first;
    QByteArray raw;
    if (!loadPicture(name + QStringLiteral(".gif"), "gif", place, first, &raw))
        return false;
    picture.firstFrame = first;
    picture.data = raw;
    return true;
}

bool ZipFile::loadJpeg(const QString& name, QImage& picture, QSize place)
{
    return loadPicture(name + QStringLiteral(".jpg"), "jpeg", place, picture);
}

bool ZipFile::loadPng(const QString& name, QImage& picture, QSize place)
{
    return loadPicture(name + QStringLiteral(".png"), "png", place, picture);
}

QStringList ZipFile::entryNames() const
{
    QStringList names;
    const zip_int64_t n = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* s = zip_get_name(m_archive, static_cast<zip_uint64_t>(i), 0))
            names << QString::fromUtf8(s);
    return names;
}
