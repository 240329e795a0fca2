#include "skin/zipfile.h"

#include "store/errors.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <atomic>
#include <array>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

ZipFile::ZipFile(const QString& path, const QByteArray& password) : m_password(password)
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
    if (m_archive)
        zip_discard(m_archive); // read-only: nothing to write back
}

namespace {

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

// PBKDF2 with HMAC-SHA1 (RFC 2898) with both pads hashed once, so an iteration is two SHA-1 blocks.
// OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 sets an HMAC context up anew on every iteration, which made the
// key derivation (one per entry: every entry has its own salt) most of the program's start-up.
QByteArray pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    if (iterations < 1 || length < 1)
        return {};
    unsigned char key[SHA_CBLOCK] = {};
    if (password.size() > SHA_CBLOCK)
        SHA1(reinterpret_cast<const unsigned char*>(password.constData()), static_cast<size_t>(password.size()), key);
    else
        std::memcpy(key, password.constData(), static_cast<size_t>(password.size()));
    unsigned char pad[SHA_CBLOCK];
    SHA_CTX inner;
    SHA_CTX outer;
    for (int i = 0; i < SHA_CBLOCK; ++i)
        pad[i] = static_cast<unsigned char>(key[i] ^ 0x36);
    SHA1_Init(&inner);
    SHA1_Update(&inner, pad, sizeof pad);
    for (int i = 0; i < SHA_CBLOCK; ++i)
        pad[i] = static_cast<unsigned char>(key[i] ^ 0x5c);
    SHA1_Init(&outer);
    SHA1_Update(&outer, pad, sizeof pad);

    QByteArray out(length, Qt::Uninitialized);
    unsigned char u[SHA_DIGEST_LENGTH];
    unsigned char t[SHA_DIGEST_LENGTH];
    for (quint32 block = 1, done = 0; done < static_cast<quint32>(length); ++block) {
        const unsigned char counter[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                          static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        SHA_CTX c = inner;
        SHA1_Update(&c, salt.constData(), static_cast<size_t>(salt.size()));
        SHA1_Update(&c, counter, sizeof counter);
        SHA1_Final(u, &c);
        c = outer;
        SHA1_Update(&c, u, sizeof u);
        SHA1_Final(u, &c);
        std::memcpy(t, u, sizeof t);
        for (int i = 1; i < iterations; ++i) {
            c = inner;
            SHA1_Update(&c, u, sizeof u);
            SHA1_Final(u, &c);
            c = outer;
            SHA1_Update(&c, u, sizeof u);
            SHA1_Final(u, &c);
            for (size_t j = 0; j < sizeof t; ++j)
                t[j] ^= u[j];
        }
        const quint32 take = std::min<quint32>(SHA_DIGEST_LENGTH, static_cast<quint32>(length) - done);
        std::memcpy(out.data() + done, t, take);
        done += take;
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    return out;
}

namespace {

constexpr int kAesIterations = 1000;

// An entry holds its salt, the two-byte password verifier, the data and a ten-byte authentication code.
quint64 aesMinimumSize(int keyLength)
{
    return static_cast<quint64>(keyLength / 2 + 2 + 10);
}

// The encryption key, the authentication key and the two-byte password verifier.
int aesKeysLength(int keyLength)
{
    return 2 * keyLength + 2;
}

QByteArray aesCacheKey(const QByteArray& salt, quint16 method)
{
    return salt + QByteArray::number(method);
}

// WinZip's counter mode: the counter starts at 1 and counts up little-endian.
bool aesCtrDecrypt(const QByteArray& key, QByteArray& data)
{
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                   nullptr) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    constexpr qsizetype kChunk = 4096;
    std::array<unsigned char, 16> counter{};
    std::vector<unsigned char> counters(kChunk), keyStream(kChunk + 16);
    for (qsizetype pos = 0; pos < data.size(); pos += kChunk) {
        const qsizetype n = std::min(kChunk, data.size() - pos);
        const qsizetype blocks = (n + 15) / 16;
        for (qsizetype b = 0; b < blocks; ++b) {
            for (unsigned char& c : counter)
                if (++c != 0)
                    break;
            std::copy(counter.begin(), counter.end(), counters.begin() + b * 16);
        }
        int produced = 0;
        if (EVP_EncryptUpdate(ctx.get(), keyStream.data(), &produced, counters.data(), static_cast<int>(blocks * 16)) !=
                1 ||
            produced != blocks * 16)
            return false;
        for (qsizetype i = 0; i < n; ++i)
            data[pos + i] = static_cast<char>(data[pos + i] ^ keyStream[static_cast<size_t>(i)]);
    }
    return true;
}

// Raw deflate data that must give exactly `size` bytes. The output grows with what the data really
// gives, so a damaged directory that states a huge size costs no more memory than the entry holds.
bool inflateRaw(const QByteArray& in, quint64 size, QByteArray& out)
{
    if (size >= (1u << 30))
        return false;
    out.clear();
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    constexpr qsizetype kChunk = 64 * 1024;
    int rc = Z_OK;
    while (rc == Z_OK && static_cast<quint64>(out.size()) <= size) {
        const qsizetype before = out.size();
        out.resize(before + kChunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        z.avail_out = static_cast<uInt>(kChunk);
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(before + kChunk - static_cast<qsizetype>(z.avail_out));
    }
    inflateEnd(&z);
    // Data beyond the stated size counts as damage as much as data that stops short.
    return rc == Z_STREAM_END && static_cast<quint64>(out.size()) == size;
}

} // namespace

// A WinZip AES entry as stored: salt, 2-byte password verifier, data, 10-byte authentication code.
// These entries are read here rather than by libzip: libzip 1.7 checks AE-2 entries against their
// CRC field, which that format leaves zero on purpose, and it derives the keys again (deliberately
// slow) on every open, while the placeholder picture is read on every paint of a row.
QByteArray ZipFile::decryptAesEntry(quint64 index, quint16 method, quint64 rawSize)
{
    const int keyLength = aesKeyLength(method);
    const qsizetype saltLength = keyLength / 2;
    if (rawSize < aesMinimumSize(keyLength) || rawSize >= (1u << 30))
        return {};
    zip_file_t* f = zip_fopen_index(m_archive, index, ZIP_FL_ENCRYPTED);
    if (!f)
        return {};
    // Read in chunks rather than sized up front: the stated size comes from a directory that may be
    // damaged, and only the bytes really there should cost memory.
    QByteArray raw;
    constexpr qsizetype kChunk = 64 * 1024;
    while (static_cast<quint64>(raw.size()) < rawSize) {
        const qsizetype before = raw.size();
        const qsizetype want =
            static_cast<qsizetype>(std::min<quint64>(kChunk, rawSize - static_cast<quint64>(before)));
        raw.resize(before + want);
        const zip_int64_t n = zip_fread(f, raw.data() + before, static_cast<zip_uint64_t>(want));
        raw.resize(before + std::max<qsizetype>(0, static_cast<qsizetype>(n)));
        if (n <= 0)
            break;
    }
    zip_fclose(f); // a raw read of a stored entry ends in a CRC complaint about the ciphertext
    if (static_cast<quint64>(raw.size()) != rawSize)
        return {};
    const QByteArray keys = aesKeysFor(raw.left(saltLength), method);
    if (keys.isEmpty())
        return {};
    if (keys.mid(2 * keyLength, 2) != raw.mid(saltLength, 2))
        return {}; // wrong password
    QByteArray data = raw.mid(saltLength + 2, raw.size() - saltLength - 2 - 10);
    QMessageAuthenticationCode mac(QCryptographicHash::Sha1, keys.mid(keyLength, keyLength));
    mac.addData(data);
    if (mac.result().left(10) != raw.right(10))
        return {}; // damaged
    if (!aesCtrDecrypt(keys.left(keyLength), data))
        return {};
    if (data.isNull())
        data = QByteArray(""); // an empty entry is still a success
    return data;
}

void ZipFile::prepareKeys()
{
    struct Job {
        QByteArray Salt;
        QByteArray CacheKey;
        int Length = 0;
        QByteArray Keys;
    };
    std::vector<Job> jobs;
    const zip_int64_t entries = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_ENCRYPTION_METHOD))
            continue;
        const int keyLength = aesKeyLength(st.encryption_method);
        if (keyLength == 0 || st.comp_size < aesMinimumSize(keyLength))
            continue;
        const QByteArray header = aesHeader(index, keyLength);
        if (header.isEmpty())
            continue;
        const QByteArray salt = header.left(keyLength / 2);
        QByteArray cacheKey = aesCacheKey(salt, st.encryption_method);
        if (m_aesKeys.contains(cacheKey))
            continue;
        jobs.push_back(Job{salt, std::move(cacheKey), aesKeysLength(keyLength), {}});
    }

    // The derivations share nothing but the password: each thread takes the next job until none is left.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next++; k < jobs.size(); k = next++)
            jobs[k].Keys = pbkdf2HmacSha1(m_password, jobs[k].Salt, kAesIterations, jobs[k].Length);
    };
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads && t < jobs.size(); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones running (and this one) do the rest
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    for (Job& job : jobs)
        if (!job.Keys.isEmpty())
            m_aesKeys.insert(job.CacheKey, job.Keys);
}

QByteArray ZipFile::aesHeader(quint64 index, int keyLength)
{
    const qsizetype length = keyLength / 2 + 2;
    zip_file_t* f = zip_fopen_index(m_archive, index, ZIP_FL_ENCRYPTED);
    if (!f)
        return {};
    QByteArray header(length, Qt::Uninitialized);
    const zip_int64_t got = zip_fread(f, header.data(), static_cast<zip_uint64_t>(length));
    zip_fclose(f);
    return got == length ? header : QByteArray();
}

QByteArray ZipFile::aesKeysFor(const QByteArray& salt, quint16 method)
{
    const QByteArray cacheKey = aesCacheKey(salt, method);
    QByteArray keys = m_aesKeys.value(cacheKey);
    if (keys.isEmpty()) {
        keys = pbkdf2HmacSha1(m_password, salt, kAesIterations, aesKeysLength(aesKeyLength(method)));
        if (!keys.isEmpty())
            m_aesKeys.insert(cacheKey, keys);
    }
    return keys;
}

bool ZipFile::passwordRefused()
{
    const zip_int64_t entries = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_ENCRYPTION_METHOD) ||
            st.encryption_method == ZIP_EM_NONE)
            continue;
        // Each check lets a wrong password through now and then (1 in 256 for traditional PKWARE,
        // 1 in 65536 for AES), so the next entry is asked until one refuses it.
        const int keyLength = aesKeyLength(st.encryption_method);
        if (keyLength > 0) {
            if (st.comp_size < aesMinimumSize(keyLength))
                continue;
            const QByteArray header = aesHeader(index, keyLength);
            const QByteArray keys =
                header.isEmpty() ? QByteArray() : aesKeysFor(header.left(keyLength / 2), st.encryption_method);
            if (!keys.isEmpty() && keys.mid(2 * keyLength, 2) != header.right(2))
                return true;
        } else if (zip_encryption_method_supported(st.encryption_method, 0)) {
            // Opening reads the entry's encryption header and checks the password against it.
            if (zip_file_t* f = zip_fopen_index(m_archive, index, 0))
                zip_fclose(f);
            else if (zip_error_code_zip(zip_get_error(m_archive)) == ZIP_ER_WRONGPASSWD)
                return true;
        }
    }
    return false;
}

bool ZipFile::extractStream(const QString& name, QIODevice& stream)
{
    const zip_int64_t found = zip_name_locate(m_archive, name.toUtf8().constData(), 0);
    if (found < 0)
        return false;
    const auto index = static_cast<zip_uint64_t>(found);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_archive, index, 0, &st) != 0)
        return false;
    const bool aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && aesKeyLength(st.encryption_method) > 0;
    if (aes) {
        const QByteArray packed = decryptAesEntry(index, st.encryption_method, st.comp_size);
        if (packed.isNull())
            return false;
        QByteArray data;
        if (st.comp_method == ZIP_CM_STORE)
            data = packed;
        else if (st.comp_method != ZIP_CM_DEFLATE)
            return extractWithLibzip(index, stream, true); // authenticated above
        else if (!inflateRaw(packed, st.size, data))
            return false;
        if (static_cast<quint64>(data.size()) != st.size)
            return false;
        // AE-1 entries keep their CRC; AE-2 ones leave it zero.
        if (st.crc != 0 &&
            crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())) != st.crc)
            return false;
        if (stream.write(data) != data.size())
            return false;
        return stream.seek(0);
    }
    return extractWithLibzip(index, stream, false);
}

bool ZipFile::extractWithLibzip(quint64 index, QIODevice& stream, bool authenticatedAes)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_archive, index, 0, &st) != 0)
        return false;
    // Ask before opening: libzip 1.7 does not free what it built when it refuses an entry's encryption.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
        !zip_encryption_method_supported(st.encryption_method, 0))
        return false;
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        return false;
    zip_file_t* f = zip_fopen_index(m_archive, index, 0);
    if (!f)
        return false;
    char buf[16384];
    quint64 total = 0;
    bool ok = true;
    bool zeroCrcComplaint = false;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            // An AE-2 entry read whole, whose data was authenticated: only its zero CRC field disagrees.
            zeroCrcComplaint = authenticatedAes && st.crc == 0 && total == st.size &&
                               zip_error_code_zip(zip_file_get_error(f)) == ZIP_ER_CRC;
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
    if (closeError != 0 && !(zeroCrcComplaint && closeError == ZIP_ER_CRC))
        ok = false;
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size)
        ok = false;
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

bool ZipFile::loadPicture(const QString& name, const char* format, QImage& picture, QByteArray* raw)
{
    QByteArray data;
    if (!extractBytes(name, data))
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

bool ZipFile::loadBitmap(const QString& name, QImage& picture)
{
    return loadPicture(name + QStringLiteral(".bmp"), "bmp", picture);
}

bool ZipFile::loadGif(const QString& name, GifPicture& picture)
{
    QImage first;
    QByteArray raw;
    if (!loadPicture(name + QStringLiteral(".gif"), "gif", first, &raw))
        return false;
    picture.firstFrame = first;
    picture.Data = raw;
    return true;
}

bool ZipFile::loadJpeg(const QString& name, QImage& picture)
{
    return loadPicture(name + QStringLiteral(".jpg"), "jpeg", picture);
}

bool ZipFile::loadPng(const QString& name, QImage& picture)
{
    return loadPicture(name + QStringLiteral(".png"), "png", picture);
}

QStringList ZipFile::EntryNames() const
{
    QStringList names;
    const zip_int64_t n = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* s = zip_get_name(m_archive, static_cast<zip_uint64_t>(i), 0))
            names << QString::fromUtf8(s);
    return names;
}
