#pragma once
// A complete application folder in a temporary directory, built from pictures drawn in the test: the
// site settings, a password-protected resource archive made with the zip tool, optionally the
// favourites database, and then the real archive and store opened on it.
#include "store/ucipher.h"
#include "store/ucommon.h"
#include "store/ufavschema.h"
#include "store/usitesettings.h"
#include "store/uzipfile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace tessaly::test {

// A GIF of a picture with at most 256 colours (Qt reads GIF but does not write it). Every pixel goes
// out as a literal nine-bit code, with a clear code often enough that the code size never grows.
inline QByteArray GifBytes(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    QList<QRgb> colours = image.colorTable();
    colours.resize(256, qRgb(0, 0, 0));
    QByteArray out("GIF89a");
    const auto put16 = [&out](int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    put16(image.width());
    put16(image.height());
    out.append(char(0xF7)); // global colour table of 256 entries
    out.append(char(0));
    out.append(char(0));
    for (QRgb c : colours) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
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
    out.append(';');
    return out;
}

inline QImage SolidPicture(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The bytes of a picture in the format its entry name ends with (.bmp, .jpg, .png or .gif).
inline QByteArray PictureBytes(const QString& name, const QImage& picture)
{
    const QString ext = name.section(u'.', -1).toLower();
    if (ext == u"gif")
        return GifBytes(picture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, ext == u"jpg" ? QByteArray("jpeg") : ext.toLatin1());
    if (ext == u"jpg")
        writer.setQuality(100);
    writer.write(picture);
    return bytes;
}

class TAppFixture {
public:
    TAppFixture()
    {
        AppPath = Dir.path() + QStringLiteral("/app/");
        QDir().mkpath(AppPath + QStringLiteral("data"));
        Site.GatewayHost = QStringLiteral("127.0.0.1:9");
        Site.CipherKey = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
        Site.ArchivePassword = QStringLiteral("Tessaly-Test-Pass19");
        // A first run without the cache flag sends temp/ to the desktop's trash at exit: keep that
        // trash inside the temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(Dir.path() + QStringLiteral("/xdg")));
    }

    ~TAppFixture()
    {
        Store.reset();
        Archive.reset();
        if (!DbConnection.isEmpty())
            QSqlDatabase::removeDatabase(DbConnection);
    }

    TAppFixture(const TAppFixture&) = delete;
    TAppFixture& operator=(const TAppFixture&) = delete;

    void AddEntry(const QString& name, const QByteArray& bytes) { Entries.insert(name, bytes); }
    void AddPicture(const QString& name, const QImage& picture) { AddEntry(name, PictureBytes(name, picture)); }

    // data/data.db with the favourites table; false (and Error) when SQLite refuses.
    bool CreateFavoritesDatabase()
    {
        DbConnection = QStringLiteral("fixture-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), DbConnection);
        db.setDatabaseName(AppPath + QStringLiteral("data/data.db"));
        if (!db.open())
            return Fail(db.lastError().text());
        QSqlQuery q(db);
        const bool ok = q.exec(QString::fromLatin1(kFavoritesTableSql));
        if (!ok)
            return Fail(q.lastError().text());
        return true;
    }

    // A statement on the favourites database through the fixture's own connection.
    bool ExecOnDatabase(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(DbConnection));
        return q.exec(sql) || Fail(q.lastError().text());
    }

    int CountFavoriteRows(const QString& id)
    {
        QSqlQuery q(QSqlDatabase::database(DbConnection));
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM info WHERE fid = ?"));
        q.addBindValue(id);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // Writes site.ini and the archive, then opens the archive and the store on them.
    bool Open()
    {
        QFile site(AppPath + QStringLiteral("data/site.ini"));
        if (!site.open(QIODevice::WriteOnly) || site.write(Site.ToIniText()) < 0)
            return Fail(QStringLiteral("cannot write site.ini"));
        site.close();
        if (!Entries.contains(QStringLiteral("config.ini")))
            AddEntry(QStringLiteral("config.ini"), DefaultConfig());

        const QString staging = Dir.path() + QStringLiteral("/entries/");
        QDir().mkpath(staging);
        QStringList args{QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-P"), Site.ArchivePassword,
                         AppPath + QStringLiteral("data/skin.isn")};
        for (auto it = Entries.cbegin(); it != Entries.cend(); ++it) {
            QFile f(staging + it.key());
            if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
                return Fail(QStringLiteral("cannot stage ") + it.key());
            args << f.fileName();
        }
        QProcess zip;
        zip.start(QStringLiteral("zip"), args);
        if (!zip.waitForFinished(60000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
            return Fail(QStringLiteral("zip failed: ") + QString::fromLocal8Bit(zip.readAllStandardError()));
        try {
            Archive = std::make_unique<TZipFile>(AppPath + QStringLiteral("data/skin.isn"), Site.ArchivePassword);
            Store =
                std::make_unique<TCommon>(*Archive, Site, AppPath, [this](const QString& caption, const QString& text) {
                    Messages << caption + u'|' + text;
                });
        } catch (const std::exception& e) {
            return Fail(QString::fromUtf8(e.what()));
        }
        return true;
    }

    // A thumbnail in the cache folder, as a download worker leaves it.
    bool WriteCacheFile(const QString& id, const QImage& picture)
    {
        QFile f(Store->CachePath(id));
        const QByteArray bytes = PictureBytes(QStringLiteral("x.jpg"), picture);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    QByteArray DefaultConfig() const
    {
        const auto stored = [this](const char* plain) {
            return tessaly::EncodeStoredBytes(QByteArray(plain), Site.CipherKey);
        };
        return QByteArray("[config]\r\n") + "TaoNvUrl=" + stored("http://x/") + "\r\nTaoNZUrl=" + stored("http://x/") +
               "\r\nTaoHGUrl=" + stored("http://x/") + "\r\nTaoXJUrl=" + stored("http://x/") + "\r\n";
    }

    QTemporaryDir Dir;
    QString AppPath;
    TSiteSettings Site;
    QMap<QString, QByteArray> Entries;
    std::unique_ptr<TZipFile> Archive;
    std::unique_ptr<TCommon> Store;
    QStringList Messages; // "caption|text" of every message box the store asked for
    QString Error;

private:
    bool Fail(const QString& what)
    {
        Error = what;
        return false;
    }

    QString DbConnection;
};

} // namespace tessaly::test
