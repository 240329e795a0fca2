/*
 * Holds a test app folder first as values in memory, then as files, then as an open archive and
 * store. The constructor creates only the data folder and fills Site, Entries and Config with
 * defaults; the Write methods turn the current values into files, and MakeStore opens them. A test
 * therefore edits the fields, calls WriteAll, adds WriteDatabase if it wants one, and calls
 * MakeStore last. A later edit to Entries or Config reaches the store only after another
 * WriteArchive and MakeStore.
 */
#pragma once
// A complete app folder in a temporary directory: data/site.ini, an encrypted data/skin.isn written
// with libzip, optionally data/data.db. Tests change what they need before building the store.
#include "store/ucipher.h"
#include "store/ucommon.h"
#include "store/ufavschema.h"
#include "store/usitesettings.h"
#include "store/uzipfile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <zip.h>

inline QByteArray EncodeImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, format);
    return bytes;
}

inline QImage SolidImage(int w, int h, QColor c)
{
    QImage i(w, h, QImage::Format_RGB32);
    i.fill(c);
    return i;
}

// A 1x1 GIF: Qt reads GIF but does not write it.
inline QByteArray TinyGif()
{
    return QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
}

struct TStoreFixture {
    QTemporaryDir Dir;
    QString AppPath;
    TSiteSettings Site;
    QMap<QString, QByteArray> Entries;          // stored name -> bytes
    QMap<QString, QString> Config;              // archived config.ini: key -> value as written
    // When false, WriteArchive generates no config.ini, so the archive has one only if a test put
    // it in Entries; when true, the generated text replaces such an entry.
    bool WriteConfig = true;

    TStoreFixture()
    {
        AppPath = Dir.path() + u'/';
        QDir().mkpath(AppPath + QStringLiteral("data"));
        Site.GatewayHost = QStringLiteral("127.0.0.1:9");
        // Set before the SetStored calls below, which encode with the key of that moment. A test
        // that changes the key later must call SetStored again for these values.
        Site.CipherKey = QByteArray::fromHex("0123456789ABCDEF0F1E2D3C4B5A6978");
        Site.ArchivePassword = QStringLiteral("Pw-1234567890abcdef");
        Site.HelpPageUrl = QStringLiteral("http://help.example/news.asp?/1316.html");
        SetStored(QStringLiteral("App_Key"), QStringLiteral("12000001"));
        SetStored(QStringLiteral("App_Secret"), QStringLiteral("s3cr3t"));
        SetStored(QStringLiteral("NickName"), QStringLiteral("tessaly_demo"));
        SetStored(QStringLiteral("TaoNvUrl"), QStringLiteral("http://x/nv"));
        SetStored(QStringLiteral("TaoNZUrl"), QStringLiteral("http://x/nz"));
        SetStored(QStringLiteral("TaoHGUrl"), QStringLiteral("http://x/hg"));
        SetStored(QStringLiteral("TaoXJUrl"), QStringLiteral("http://x/s?q=^Tag^&again=^Tag^"));
        // Caption and KeyWord go in as plain text, unlike the values above; ConfigText only
        // converts them to the code page.
        Config[QStringLiteral("Caption")] = QStringLiteral("测试标题");
        Config[QStringLiteral("KeyWord")] = QStringLiteral("连衣裙");
        Entries[QStringLiteral("loadimg.jpg")] = EncodeImage(SolidImage(80, 80, Qt::gray), "JPG");
        for (int i = 1; i <= 20; ++i)
            Entries[QString::number(i) + QStringLiteral(".gif")] = TinyGif();
    }

    QString Stored(const QString& plain) const
    {
        return QString::fromLatin1(tessaly::EncodeStoredBytes(Site.ToCodePage(plain), Site.CipherKey));
    }
    void SetStored(const QString& key, const QString& plain) { Config[key] = Stored(plain); }

    // QMap iterates in key order, so the lines come out sorted whatever the order of insertion:
    // App_Key, App_Secret, Caption and so on.
    QByteArray ConfigText() const
    {
        QString t = QStringLiteral("[config]\r\n");
        for (auto it = Config.cbegin(); it != Config.cend(); ++it)
            t += it.key() + u'=' + it.value() + QStringLiteral("\r\n");
        return Site.ToCodePage(t);
    }

    void WriteSite() const
    {
        QFile f(AppPath + QStringLiteral("data/site.ini"));
        f.open(QIODevice::WriteOnly);
        f.write(Site.ToIniText());
    }

    // An empty password means Site.ArchivePassword. Passing another one gives an archive that does
    // not match the password MakeStore opens it with.
    void WriteArchive(const QString& password = {}) const
    {
        QMap<QString, QByteArray> all = Entries;
        if (WriteConfig)
            all[QStringLiteral("config.ini")] = ConfigText();
        const QString path = AppPath + QStringLiteral("data/skin.isn");
        QFile::remove(path);
        int err = 0;
        zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        const QByteArray pw = (password.isEmpty() ? Site.ArchivePassword : password).toUtf8();
        std::vector<QByteArray> keep; // libzip reads the buffers at close
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            // The source gets a bare pointer and, with the final 0, no ownership. Growing the
            // vector moves the QByteArray objects but not their heap data, so pointers handed out
            // earlier stay valid until zip_close.
            keep.push_back(it.value());
            zip_source_t* s = zip_source_buffer(z, keep.back().constData(), static_cast<zip_uint64_t>(keep.back().size()), 0);
            const zip_int64_t idx = zip_file_add(z, it.key().toUtf8().constData(), s, ZIP_FL_OVERWRITE);
            zip_file_set_encryption(z, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, pw.constData());
        }
        zip_close(z);
    }

    // Passing other SQL creates a database with a different table layout.
    void WriteDatabase(const char* createSql = kFavoritesTableSql) const
    {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(AppPath + QStringLiteral("data/data.db"));
            db.open();
            QSqlQuery(db).exec(QString::fromLatin1(createSql));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    void WriteAll()
    {
        WriteSite();
        WriteArchive();
    }

    std::unique_ptr<TZipFile> Archive;
    std::unique_ptr<TCommon> Store;
    QStringList Messages;

    TCommon& MakeStore()
    {
        // The old store goes first because it was built on the archive that the next line
        // replaces. Messages is not cleared, so it keeps the entries of earlier stores.
        Store.reset();
        Archive = std::make_unique<TZipFile>(AppPath + QStringLiteral("data/skin.isn"), Site.ArchivePassword);
        Store = std::make_unique<TCommon>(*Archive, Site, AppPath,
                                          [this](const QString& c, const QString& t) { Messages << c + u'|' + t; });
        return *Store;
    }
    // Leaves the files on disk, so a following MakeStore opens the same folder again.
    void DropStore()
    {
        Store.reset();
        Archive.reset();
    }
};
