#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;
class ZipReadAhead;
struct zip;
struct zip_file;

// A GIF as the archive holds it: the bytes (so an animation can be played with all its frames) and
// the first frame, ready to draw.
struct GifPicture {
    QByteArray data;
    QImage firstFrame;
    bool isNull() const { return firstFrame.isNull(); }
};

// The password-protected resource archive (data/skin.isn), open read-only for the whole run.
// Entries may be stored, deflated or BZip2, under traditional PKWARE or WinZip AES encryption; libzip
// reads them all, and 7-Zip's AE-2 entries have their authentication code checked here as well.
class ZipFile {
public:
    // The most an entry may hold once inflated, whatever its header says: far above the largest entry
    // a skin needs (the program's own are under 250 KB), far below what a crafted entry that inflates
    // a thousandfold would cost. An entry over it fails as damaged.
    static constexpr quint64 kMaxEntryBytes = 16 * 1024 * 1024;
    // The largest picture read from the archive at all: wider than any screen it is drawn on.
    static constexpr int kMaxPictureSide = 4096;
    static constexpr qint64 kMaxPicturePixels = 4 * 1024 * 1024;

    // password: its bytes as the archive was written with them, which for the resource archive is the
    // site's code page (SiteSettings::archivePasswordBytes). Throws TessalyError when the file is
    // missing or is not a ZIP archive.
    ZipFile(const QString& path, const QByteArray& password);
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    // Writes the entry's bytes into the caller's stream at its position, then rewinds the stream.
    // False when the entry is missing, damaged, over kMaxEntryBytes, not encrypted (every entry of the
    // resource archive is) or the password does not fit; the stream may then hold part of the entry.
    bool extractStream(const QString& name, QIODevice& stream);
    bool extractBytes(const QString& name, QByteArray& bytes);

    // Picture loaders: they append ".bmp", ".gif", ".jpg" or ".png" to the name. On failure the
    // caller's picture is left as it was. A picture is measured before it is decoded: one over
    // kMaxPictureSide or kMaxPicturePixels fails, and one larger than the place given (where one is)
    // is scaled down to fit it, keeping its shape. A GIF's bytes are kept as the archive holds them.
    bool loadBitmap(const QString& name, QImage& picture, QSize place = {});
    bool loadGif(const QString& name, GifPicture& picture, QSize place = {});
    bool loadJpeg(const QString& name, QImage& picture, QSize place = {});
    bool loadPng(const QString& name, QImage& picture, QSize place = {});

    QStringList entryNames() const;

    // Whether an encrypted entry's own password check fails, which with the right password it never
    // does: then the password does not fit the archive, while a failed read alone may be damage. An
    // entry that is not encrypted at all counts as a refusal too: it was not written with the password.
    bool passwordRefused();

    // Reads the entries ahead on threads threads of their own, each with its own handle on the file, in
    // the archive's order and up to maxBytes of them, each held until it is asked for once; takes over
    // a reading ahead that ZipReadAhead::start began on the same file. Every entry is read and checked
    // as extractStream reads it, and one that fails is read again here, so a damaged archive or a
    // wrong password is told apart as without it. Entries of a lower rank() are read first.
    void readAhead(int threads, qint64 maxBytes, int (*rank)(const QString& name) = nullptr);

private:
    friend class ZipReadAhead;

    bool loadPicture(const QString& name, const char* format, QSize place, QImage& picture, QByteArray* raw = nullptr);
    // Writes the entry's bytes into the stream and rewinds it; false when it is damaged or the password
    // does not fit, the reason then in the archive's error. One archive handle is one thread's at a time.
    static bool readEntry(zip* archive, const QByteArray& password, quint64 index, QIODevice& stream);
    // The entry opened for reading with the password; null when libzip cannot read it or the password
    // does not fit, the reason then in the archive's error.
    static zip_file* openEntry(zip* archive, quint64 index);
    // Whether a WinZip AES entry's own authentication code vouches for its data with the password.
    static bool aesEntryAuthentic(zip* archive, const QByteArray& password, quint64 index, quint16 method,
                                  quint64 packedSize);

    zip* m_archive = nullptr;
    QString m_path;
    QByteArray m_password;
    std::shared_ptr<ZipReadAhead> m_readAhead;
};
