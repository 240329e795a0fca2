/*
 * Reads entries and pictures from a password-protected zip archive through libzip. The picture
 * loaders go through LoadPicture and ExtractBytes to ExtractStream, which authenticates an AES
 * entry on its raw bytes before decrypting it and then checks what was read against the
 * directory's data. A failure to open the archive throws; a failure with a single entry returns
 * false. The open handle, the password and the cache of derived AES keys are shared by the calls
 * on one object.
 */
#include "store/uzipfile.h"

#include "store/uerrors.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <QMessageAuthenticationCode>
#include <zip.h>

TZipFile::TZipFile(const QString& path, const QString& password) : Password(password.toUtf8())
{
    int error = 0;
    Archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!Archive) {
        // zip_open reports a bare code here, and there is no archive to ask for its text, so a
        // temporary zip_error_t turns the code into words.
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

namespace {

// The key length in bytes; 0 means the entry does not use AES, which ExtractStream relies on.
int AesKeyLength(zip_uint16_t method)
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

// Derives length bytes in blocks of 20, the size of a SHA-1 result, and cuts off the surplus: 66
// bytes take four blocks, 80 bytes in all.
QByteArray Pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray out;
    QMessageAuthenticationCode mac(QCryptographicHash::Sha1, password);
    for (quint32 block = 1; out.size() < length; ++block) {
        // The block number goes in as four bytes, highest first, and starts at 1.
        const char counter[4] = {static_cast<char>(block >> 24), static_cast<char>(block >> 16),
                                 static_cast<char>(block >> 8), static_cast<char>(block)};
        mac.reset();
        mac.addData(salt);
        mac.addData(counter, 4);
        QByteArray u = mac.result();
        QByteArray t = u;
        // The first round was done above, hence the start at 1. Each round hashes the previous
        // result, and t gathers the XOR of all of them.
        for (int i = 1; i < iterations; ++i) {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (qsizetype j = 0; j < t.size(); ++j)
                t[j] = static_cast<char>(t[j] ^ u[j]);
        }
        out += t;
    }
    return out.left(length);
}

} // namespace

// libzip 1.7 checks the CRC field of AE-2 entries, which that format leaves zero on purpose, and
// reports a failed authentication code with the same error. So the authentication code of an AES
// entry is checked here, on the raw entry: salt, password verifier, data, 10-byte code.
bool TZipFile::AesEntryIsAuthentic(quint64 index, quint16 method, quint64 rawSize)
{
    const int keyLength = AesKeyLength(method);
    // The salt is half as long as the key: 8, 12 or 16 bytes.
    const qsizetype saltLength = keyLength / 2;
    // An AES-256 entry needs at least 16 + 2 + 10 = 28 bytes; anything shorter would make the
    // offsets below run past the data. The upper limit of 1 GiB bounds the buffer, since the entry
    // is held in memory whole.
    if (rawSize < static_cast<quint64>(saltLength + 2 + 10) || rawSize > 1u << 30)
        return false;
    zip_file_t* f = zip_fopen_index(Archive, index, ZIP_FL_ENCRYPTED);
    if (!f)
        return false;
    QByteArray raw(static_cast<qsizetype>(rawSize), Qt::Uninitialized);
    qsizetype got = 0;
    // zip_fread may return less than was asked for. An early end or an error leaves got short,
    // which is tested after the close.
    while (got < raw.size()) {
        const zip_int64_t n = zip_fread(f, raw.data() + got, static_cast<zip_uint64_t>(raw.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    zip_fclose(f); // a raw read of a stored entry ends in a CRC complaint about the ciphertext
    if (got != raw.size())
        return false;
    const QByteArray salt = raw.left(saltLength);
    // The derived keys depend on the password, the salt and the key length. The password is fixed
    // for the object, so salt and method identify them, and reading an entry again skips the 1000
    // rounds.
    const QByteArray cacheKey = salt + QByteArray::number(method);
    QByteArray keys = AesKeys.value(cacheKey);
    if (keys.isEmpty()) {
        keys = Pbkdf2HmacSha1(Password, salt, 1000, 2 * keyLength + 2);
        AesKeys.insert(cacheKey, keys);
    }
    // The derived bytes are the encryption key, the authentication key and a two-byte verifier;
    // for AES-256 these are bytes 0-31, 32-63 and 64-65. A wrong password can match two bytes by
    // chance, so the code below is still needed.
    if (keys.mid(2 * keyLength, 2) != raw.mid(saltLength, 2))
        return false; // wrong password
    QMessageAuthenticationCode mac(QCryptographicHash::Sha1, keys.mid(keyLength, keyLength));
    // Only the encrypted data is authenticated: for AES-256 it starts at byte 18 and is 28 bytes
    // shorter than the entry. The stored code is the first 10 of the 20 bytes of the result.
    mac.addData(raw.constData() + saltLength + 2, raw.size() - saltLength - 2 - 10);
    return mac.result().left(10) == raw.right(10);
}

// The stream must be open for writing and able to seek. On false it may already hold part of the
// entry, so the caller must discard what it contains.
bool TZipFile::ExtractStream(const QString& name, QIODevice& stream)
{
    const zip_int64_t index = zip_name_locate(Archive, name.toUtf8().constData(), 0);
    if (index < 0)
        return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(Archive, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        return false;
    const bool aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && AesKeyLength(st.encryption_method) > 0;
    // Done before the first byte reaches the stream, and needed for the CRC exception below, which
    // relies on the data having been authenticated.
    if (aes && !AesEntryIsAuthentic(static_cast<zip_uint64_t>(index), st.encryption_method, st.comp_size))
        return false;
    zip_file_t* f = zip_fopen_index(Archive, static_cast<zip_uint64_t>(index), 0);
    if (!f)
        return false;
    char buf[16384];
    quint64 total = 0;
    bool ok = true;
    bool zeroCrcComplaint = false;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            // An AE-2 entry read whole, whose data was authenticated above: only the zero CRC field
            // disagrees.
            zeroCrcComplaint =
                aes && st.crc == 0 && total == st.size && zip_error_code_zip(zip_file_get_error(f)) == ZIP_ER_CRC;
            ok = zeroCrcComplaint; // else wrong password (checksum) or damaged data
            break;
        }
        if (n == 0)
            break;
        total += static_cast<quint64>(n);
        if (stream.write(buf, n) != n) {
            ok = false;
            break;
        }
    }
    const int closeError = zip_fclose(f); // a CRC mismatch is reported here too
    // The CRC complaint is excused at the close only if the read loop met and accepted it; any
    // other error at the close fails the entry.
    if (closeError != 0 && !(zeroCrcComplaint && closeError == ZIP_ER_CRC))
        ok = false;
    // Catches an entry that ended early without an error.
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size)
        ok = false;
    if (!ok)
        return false;
    // Rewound so that the caller can read from the start.
    return stream.seek(0);
}

bool TZipFile::ExtractBytes(const QString& name, QByteArray& bytes)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadWrite);
    if (!ExtractStream(name, buffer))
        return false;
    // bytes is assigned only after success, so a failed call leaves the caller's data as it was.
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
    // Both results are set only once decoding has succeeded. raw receives the undecoded entry for
    // callers that need more than one image.
    picture = image;
    if (raw)
        *raw = data;
    return true;
}

bool TZipFile::LoadBitmap(const QString& name, QImage& picture)
{
    return LoadPicture(name + QStringLiteral(".bmp"), "bmp", picture);
}

// The reader decodes just the first frame; the whole file is kept beside it in Data, so the other
// frames are not lost.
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
    // Names come in archive order; an entry whose name libzip cannot give is left out, so a
    // position in the list need not be the entry's index.
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* s = zip_get_name(Archive, static_cast<zip_uint64_t>(i), 0))
            names << QString::fromUtf8(s);
    return names;
}
