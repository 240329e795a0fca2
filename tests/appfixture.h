#pragma once
// A complete application folder in a temporary directory: data/site.ini, the resource archive
// data/skin.isn (AES-256 unless Encryption says otherwise, written in-process with libzip like the
// real folder's) holding config.ini and pictures drawn in the test, optionally data/data.db, and then
// the real skin, settings, cache and favourites opened on it.
// Tests change what they need (Site, Config, Entries) before writing.
#include "skin/skin.h"
#include "store/favorites.h"
#include "store/favoritesschema.h"
#include "store/itemmodel.h"
#include "store/settings.h"
#include "store/sitesettings.h"
#include "store/storedvaluecipher.h"
#include "thumbnails/thumbnailcache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <vector>
#include <zip.h>

namespace tessaly::test {

// A GIF of a picture with at most 256 colours (Qt reads GIF but does not write it). Every pixel goes
// out as a literal nine-bit code, with a clear code often enough that the code size never grows.
// An animated GIF of the frames (all of the first one's size, at most 256 colours among them), each
// shown for delayMs; a single frame without a delay makes a still GIF.
inline QByteArray gifBytes(const QList<QImage>& frames, int delayMs = 0)
{
    QList<QRgb> colours;
    for (const QImage& frame : frames) {
        const QImage image = frame.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
        for (QRgb c : image.colorTable())
            if (!colours.contains(c))
                colours.append(c);
    }
    colours.resize(256, qRgb(0, 0, 0));
    QByteArray out("GIF89a");
    const auto put16 = [&out](int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    put16(frames.value(0).width());
    put16(frames.value(0).height());
    out.append(char(0xF7)); // global colour table of 256 entries
    out.append(char(0));
    out.append(char(0));
    for (QRgb c : colours) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    for (const QImage& frame : frames) {
        const QImage image =
            frame.convertToFormat(QImage::Format_Indexed8, colours, Qt::ThresholdDither | Qt::AvoidDither);
        if (delayMs > 0) {
            // A graphic control extension: the frame's delay, in hundredths of a second.
            out.append("\x21\xF9\x04\x00", 4);
            put16(delayMs / 10);
            out.append(char(0));
            out.append(char(0));
        }
        out.append(',');
        put16(0);
        put16(0);
        put16(image.width());
        put16(image.height());
        out.append(char(0));
        out.append(char(8)); // minimum code size

        QByteArray data;
        quint32 bits = 0;
        int bitCount = 0;
        const auto emitCode = [&](int code) {
            bits |= quint32(code) << bitCount;
            bitCount += 9;
            while (bitCount >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                bitCount -= 8;
            }
        };
        const int clearCode = 256;
        const int endCode = 257;
        emitCode(clearCode);
        int sinceClear = 0;
        for (int y = 0; y < image.height(); ++y) {
            const uchar* line = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x) {
                if (sinceClear == 250) {
                    emitCode(clearCode);
                    sinceClear = 0;
                }
                emitCode(line[x]);
                ++sinceClear;
            }
        }
        emitCode(endCode);
        if (bitCount > 0)
            data.append(char(bits & 0xFF));
        for (qsizetype i = 0; i < data.size(); i += 255) {
            const QByteArray block = data.mid(i, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(';');
    return out;
}

inline QByteArray gifBytes(const QImage& source)
{
    return gifBytes(QList<QImage>{source});
}

inline QImage solidPicture(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The bytes of a picture in the format its entry name ends with (.bmp, .jpg, .png or .gif).
inline QByteArray pictureBytes(const QString& name, const QImage& picture)
{
    const QString ext = name.section(u'.', -1).toLower();
    if (ext == u"gif")
        return gifBytes(picture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, ext == u"jpg" ? QByteArray("jpeg") : ext.toLatin1());
    if (ext == u"jpg")
        writer.setQuality(100);
    writer.write(picture);
    return bytes;
}

class AppFixture {
public:
    AppFixture()
    {
        appPath = dir.path() + QStringLiteral("/app/");
        QDir().mkpath(appPath + QStringLiteral("data"));
        site.gatewayHost = QStringLiteral("127.0.0.1:9");
        site.cipherKey = QByteArray::fromHex("0123456789ABCDEF0F1E2D3C4B5A6978");
        site.archivePassword = QStringLiteral("Pw-1234567890abcdef");
        site.helpPageUrl = QStringLiteral("http://help.example/news.asp?/1316.html");
        setStored(QStringLiteral("App_Key"), QStringLiteral("12000001"));
        setStored(QStringLiteral("App_Secret"), QStringLiteral("s3cr3t"));
        setStored(QStringLiteral("NickName"), QStringLiteral("tessaly_demo"));
        setStored(QStringLiteral("TaoNvUrl"), QStringLiteral("http://x/nv"));
        setStored(QStringLiteral("TaoNZUrl"), QStringLiteral("http://x/nz"));
        setStored(QStringLiteral("TaoHGUrl"), QStringLiteral("http://x/hg"));
        setStored(QStringLiteral("TaoXJUrl"), QStringLiteral("http://x/s?q=^Tag^&again=^Tag^"));
        config[QStringLiteral("Caption")] = QStringLiteral("测试标题");
        config[QStringLiteral("KeyWord")] = QStringLiteral("连衣裙");
        addPicture(QStringLiteral("loadimg.jpg"), solidPicture(80, 80, Qt::gray));
        for (int level = 1; level <= 20; ++level)
            addPicture(QString::number(level) + QStringLiteral(".gif"), solidPicture(1, 1, Qt::black));
        // The desktop's data folder (its trash among it) inside the temporary folder: whatever the
        // program might put there stays in the test.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/xdg")));
    }

    ~AppFixture()
    {
        closeApp();
        if (!m_dbConnection.isEmpty())
            QSqlDatabase::removeDatabase(m_dbConnection);
    }

    AppFixture(const AppFixture&) = delete;
    AppFixture& operator=(const AppFixture&) = delete;

    void addEntry(const QString& name, const QByteArray& bytes) { entries.insert(name, bytes); }
    void addPicture(const QString& name, const QImage& picture) { addEntry(name, pictureBytes(name, picture)); }

    // A value as config.ini keeps it: in the site's code page, enciphered with its key.
    QString stored(const QString& plain) const
    {
        return QString::fromLatin1(tessaly::encodeStoredBytes(site.toCodePage(plain), site.cipherKey));
    }
    void setStored(const QString& key, const QString& plain) { config[key] = stored(plain); }

    QByteArray configText() const
    {
        QString text = QStringLiteral("[config]\r\n");
        for (auto it = config.cbegin(); it != config.cend(); ++it)
            text += it.key() + u'=' + it.value() + QStringLiteral("\r\n");
        return site.toCodePage(text);
    }

    // The writers return false and say why in Error.
    bool writeSite()
    {
        QFile file(appPath + QStringLiteral("data/site.ini"));
        if (!file.open(QIODevice::WriteOnly) || file.write(site.toIniText()) < 0)
            return fail(QStringLiteral("cannot write site.ini"));
        return true;
    }

    // The entries, and config.ini from Config unless writeConfig is off or an entry of that name is
    // there already, each encrypted with the given password (the site's by default) in the site's
    // code page.
    bool writeArchive(const QString& password = {})
    {
        QMap<QString, QByteArray> all = entries;
        if (writeConfig && !all.contains(QStringLiteral("config.ini")))
            all.insert(QStringLiteral("config.ini"), configText());
        const QString path = appPath + QStringLiteral("data/skin.isn");
        QFile::remove(path);
        int code = 0;
        zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!zip)
            return fail(QStringLiteral("cannot create the archive (libzip error %1)").arg(code));
        const QByteArray pw = site.toCodePage(password.isEmpty() ? site.archivePassword : password);
        std::vector<QByteArray> keep; // libzip reads the buffers only at close
        keep.reserve(size_t(all.size()));
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            keep.push_back(it.value());
            zip_source_t* source =
                zip_source_buffer(zip, keep.back().constData(), static_cast<zip_uint64_t>(keep.back().size()), 0);
            const zip_int64_t index =
                source ? zip_file_add(zip, it.key().toUtf8().constData(), source, ZIP_FL_OVERWRITE) : -1;
            if (index < 0 && source)
                zip_source_free(source);
            if (index < 0 ||
                zip_file_set_encryption(zip, static_cast<zip_uint64_t>(index), encryption, pw.constData()) < 0) {
                const QString why = QString::fromUtf8(zip_strerror(zip));
                zip_discard(zip);
                return fail(QStringLiteral("cannot add ") + it.key() + QStringLiteral(": ") + why);
            }
        }
        if (zip_close(zip) < 0) {
            const QString why = QString::fromUtf8(zip_strerror(zip));
            zip_discard(zip);
            return fail(QStringLiteral("cannot write the archive: ") + why);
        }
        return true;
    }

    bool writeAll() { return writeSite() && writeArchive(); }

    // data/data.db with the favourites table, left open on the fixture's own connection.
    bool createFavoritesDatabase()
    {
        m_dbConnection = QStringLiteral("fixture-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_dbConnection);
        db.setDatabaseName(appPath + QStringLiteral("data/data.db"));
        if (!db.open())
            return fail(db.lastError().text());
        return execOnDatabase(QString::fromLatin1(kFavoritesTableSql));
    }

    // A statement on the favourites database through the fixture's own connection.
    bool execOnDatabase(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_dbConnection));
        return q.exec(sql) || fail(q.lastError().text());
    }

    int countFavoriteRows(const QString& id)
    {
        QSqlQuery q(QSqlDatabase::database(m_dbConnection));
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM info WHERE fid = ?"));
        q.addBindValue(id);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // Opens the folder as the program does (skin, settings, thumbnail cache, favourites, records) on
    // what is written; throws what they throw.
    void openApp()
    {
        closeApp();
        skin = std::make_unique<Skin>(appPath + QStringLiteral("data/skin.isn"), site.archivePasswordBytes());
        settings = std::make_unique<Settings>(site, skin->archive(), AppFolders(appPath));
        thumbnails = std::make_unique<ThumbnailCache>(*settings);
        favorites = std::make_unique<Favorites>(
            appPath + QStringLiteral("data/data.db"),
            [this](const QString& caption, const QString& text) { messages << caption + u'|' + text; });
        items = std::make_unique<ItemModel>(*favorites);
    }

    // Closes it as the program does at exit: the fetchers stop, the cache folder goes unless it is
    // kept, the flag file is written.
    void closeApp()
    {
        thumbnails.reset();
        items.reset(); // before the favourites it asks
        favorites.reset();
        settings.reset();
        skin.reset();
    }

    // writeAll, then openApp; false (and Error) instead of an exception.
    bool open()
    {
        if (!writeAll())
            return false;
        try {
            openApp();
        } catch (const std::exception& e) {
            return fail(QString::fromUtf8(e.what()));
        }
        return true;
    }

    // A thumbnail in the cache folder, as a download worker leaves it.
    bool writeCacheFile(const QString& id, const QImage& picture)
    {
        QFile f(thumbnails->path(id));
        const QByteArray bytes = pictureBytes(QStringLiteral("x.jpg"), picture);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    QTemporaryDir dir;
    QString appPath;
    SiteSettings site;
    QMap<QString, QByteArray> entries; // archive entry name -> bytes
    QMap<QString, QString> config;     // the archived config.ini: key -> value as written
    bool writeConfig = true;
    zip_uint16_t encryption = ZIP_EM_AES_256; // of every entry writeArchive writes
    std::unique_ptr<Skin> skin;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ThumbnailCache> thumbnails;
    std::unique_ptr<Favorites> favorites;
    std::unique_ptr<ItemModel> items;
    QStringList messages; // "caption|text" of every message box the favourites asked for
    QString error;

private:
    bool fail(const QString& what)
    {
        error = what;
        return false;
    }

    QString m_dbConnection;
};

} // namespace tessaly::test
