#pragma once
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

class QIODevice;
struct zip;

// A GIF as the archive holds it: the bytes (so an animation can be played with all its frames) and
// the first frame, ready to draw.
struct GifPicture {
    QByteArray Data;
    QImage firstFrame;
    bool isNull() const { return firstFrame.isNull(); }
};

// PBKDF2 with HMAC-SHA1 (RFC 2898), as WinZip AES derives an entry's keys; empty when iterations or
// length is not positive.
QByteArray pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// The password-protected resource archive (data/skin.isn), open read-only for the whole run.
// Entries may be stored or deflated, under traditional PKWARE or WinZip AES encryption.
class ZipFile {
public:
    // password: its bytes as the archive was written with them, which for the resource archive is the
    // site's code page (SiteSettings::archivePasswordBytes). Throws TessalyError when the file is
    // missing or is not a ZIP archive.
    ZipFile(const QString& path, const QByteArray& password);
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    // Writes the entry's bytes into the caller's stream at its position, then rewinds the stream.
    // False when the entry is missing, damaged or the password does not fit; the stream may then
    // hold part of the entry.
    bool extractStream(const QString& name, QIODevice& stream);
    bool extractBytes(const QString& name, QByteArray& bytes);

    // Picture loaders: they append ".bmp", ".gif", ".jpg" or ".png" to the name. On failure the
    // caller's picture is left as it was.
    bool loadBitmap(const QString& name, QImage& picture);
    bool loadGif(const QString& name, GifPicture& picture);
    bool loadJpeg(const QString& name, QImage& picture);
    bool loadPng(const QString& name, QImage& picture);

    QStringList EntryNames() const;

    // Whether an encrypted entry's own password check fails, which with the right password it never
    // does: then the password does not fit the archive, while a failed read alone may be damage.
    bool passwordRefused();

    // Derives the WinZip AES keys of every encrypted entry at once, on all cores, so that reading the
    // entries later finds them ready. Reading works the same without it, one derivation per entry.
    void prepareKeys();

private:
    bool loadPicture(const QString& name, const char* format, QImage& picture, QByteArray* raw = nullptr);
    QByteArray decryptAesEntry(quint64 index, quint16 method, quint64 rawSize);
    bool extractWithLibzip(quint64 index, QIODevice& stream, bool authenticatedAes);
    // The salt and the two-byte password verifier at the start of a WinZip AES entry; empty on failure.
    QByteArray aesHeader(quint64 index, int keyLength);
    // The keys derived from the password for that salt, from m_aesKeys or derived now; empty on failure.
    QByteArray aesKeysFor(const QByteArray& salt, quint16 method);

    zip* m_archive = nullptr;
    QByteArray m_password;
    // WinZip AES keys derived from the password, by entry salt: the derivation is deliberately slow
    // and the same entries are read again on every paint.
    QHash<QByteArray, QByteArray> m_aesKeys;
};
