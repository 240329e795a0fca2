#include "appfixture.h"
#include "skin/skin.h"
#include "skin/zipfile.h"
#include "skin/zipreadahead.h"
#include "store/errors.h"
#include "store/sitesettings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <sched.h>
#include <tuple>
#include <zip.h>

// Archives made by the real tools that write the shipped resource archive: 7-Zip (WinZip AES-128,
// AES-192 and AES-256, traditional PKWARE), Info-ZIP (traditional PKWARE) and libzip itself (AES-256,
// as tessaly-cli writes the demo skin), stored and deflated. Every entry is read through libzip.
class TestArchive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void extractStreamRewinds_data() { archiveKinds(); }
    void skinReadAheadInTheOrderShown();
    void readAheadThreadsFollowTheCoresAllowed();
    void extractStreamRewinds();
    void extractStreamWritesAtPosition_data() { archiveKinds(); }
    void extractStreamWritesAtPosition();
    void loadersAppendExtension_data() { archiveKinds(); }
    void loadersAppendExtension();
    void nameWithExtensionGetsASecondOne_data() { archiveKinds(); }
    void nameWithExtensionGetsASecondOne();
    void missingEntryLeavesPicture_data() { archiveKinds(); }
    void missingEntryLeavesPicture();
    void animatedGifKeepsFrames_data() { archiveKinds(); }
    void animatedGifKeepsFrames();
    void wrongPasswordOpensButExtractsNothing_data() { archiveKindsReadAhead(); }
    void wrongPasswordOpensButExtractsNothing();
    void damagedEntryFails_data() { archiveKindsReadAhead(); }
    void damagedEntryFails();
    void alteredAuthenticationCodeFails_data();
    void alteredAuthenticationCodeFails();
    void hugeStatedSizeFails_data();
    void hugeStatedSizeFails();
    void unsupportedMethodFails_data();
    void unsupportedMethodFails();
    void undecodablePictureLeavesPicture_data() { archiveKinds(); }
    void undecodablePictureLeavesPicture();
    void entryNames_data() { archiveKinds(); }
    void entryNames();
    void constructionFails_data();
    void constructionFails();
    void everyEntryReadsAsWritten_data() { archiveKindsReadAhead(); }
    void everyEntryReadsAsWritten();
    void sevenZipAesEntriesAreAe2WithoutCrc_data();
    void sevenZipAesEntriesAreAe2WithoutCrc();
    void passwordInTheSiteCodePage();
    void entryOverTheCapFails_data();
    void entryOverTheCapFails();
    void unencryptedEntryIsRefusedAsAWrongPassword();
    void creditPicturesKeepToTheirPlace_data();
    void creditPicturesKeepToTheirPlace();
    void earlyReadAheadTakenOverOnlyForItsArchive_data();
    void earlyReadAheadTakenOverOnlyForItsArchive();

private:
    void archiveKinds();
    // Each kind read directly, and read ahead on threads of its own (column readAhead).
    void archiveKindsReadAhead();
    // The archive, read ahead when the test's row says so.
    static void readAheadIfAsked(ZipFile& zip)
    {
        QFETCH(bool, readAhead);
        if (readAhead)
            zip.readAhead(2, ZipReadAhead::kDefaultMaxBytes);
    }
    // An archive of entries as tessaly-cli writes them (libzip, AES-256, deflated).
    static void writeLibzipArchive(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& entries,
                                   const QByteArray& password);
    // Writes the archive, whose "treedown.bmp" entry was damaged: that entry fails, whole and as a
    // picture (which stays empty), and the other entries still read.
    void onlyTreedownFails(const QByteArray& archive);
    void run(const QString& program, const QStringList& args);
    QString fixture(const QString& name) const { return m_fixtures.filePath(name); }
    QByteArray fileBytes(const QString& name) const;

    QTemporaryDir m_temp;
    QDir m_fixtures;
    const QByteArray m_password = QByteArrayLiteral("Ts7kQ2mXv9LpR4wZb6n");
    QStringList m_names;
};

void TestArchive::run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(m_fixtures.path());
    p.start(program, args);
    QVERIFY2(p.waitForFinished(60000), qPrintable(program));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             qPrintable(program + u' ' + args.join(u' ') + u'\n' + QString::fromLocal8Bit(p.readAll())));
}

QByteArray TestArchive::fileBytes(const QString& name) const
{
    QFile f(fixture(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void TestArchive::initTestCase()
{
    QVERIFY(m_temp.isValid());
    for (const char* tool : {"7z", "zip"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 "7z and zip come with scripts/install-deps");
    QVERIFY(QDir(m_temp.path()).mkdir(QStringLiteral("in")));
    m_fixtures.setPath(m_temp.filePath(QStringLiteral("in")));

    // The settings text as the settings read it: CR LF lines in the code page.
    QFile ini(fixture(QStringLiteral("config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringEncoder("GBK").encode(QStringLiteral("[config]\r\nCaption=淘宝购物\r\nKeyWord=连衣裙\r\n")));
    ini.close();

    // 2.bmp and 2.gif are different entries with different sizes.
    QImage bmp(58, 22, QImage::Format_RGB32);
    bmp.fill(QColor(240, 110, 20));
    QVERIFY(bmp.save(fixture(QStringLiteral("2.bmp")), "BMP"));
    QVERIFY(QFile::copy(QStringLiteral(TESSALY_TEST_DATA "/archive/anim.gif"), fixture(QStringLiteral("2.gif"))));

    QImage png(9, 9, QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    {
        QPainter p(&png);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 90, 140));
        p.drawPolygon(QPolygon({QPoint(2, 0), QPoint(7, 4), QPoint(2, 8)}));
    }
    QVERIFY(png.save(fixture(QStringLiteral("class_1.png")), "PNG"));

    QImage jpg(80, 80, QImage::Format_RGB32);
    jpg.fill(QColor(200, 200, 200));
    QVERIFY(jpg.save(fixture(QStringLiteral("loadimg.jpg")), "JPEG"));

    // Large enough that a flipped byte lands well inside the entry's data.
    QImage big(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, qRgb(x, y * 2, (x * y) & 0xFF));
    QVERIFY(big.save(fixture(QStringLiteral("treedown.bmp")), "BMP"));

    // Not a picture at all, though its name says so.
    QFile junk(fixture(QStringLiteral("junk.bmp")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is text, not a bitmap");
    junk.close();

    m_names = {QStringLiteral("config.ini"),  QStringLiteral("2.bmp"),       QStringLiteral("2.gif"),
               QStringLiteral("class_1.png"), QStringLiteral("loadimg.jpg"), QStringLiteral("treedown.bmp"),
               QStringLiteral("junk.bmp")};
    // 7-Zip writes its AES entries as AE-2, whose CRC field is zero: the data is checked by the entry's
    // authentication code alone (see sevenZipAesEntriesAreAe2WithoutCrc).
    const struct {
        const char* name;
        const char* program;
        QStringList options;
    } kinds[] = {
        {"aes-stored", "7z", {"a", "-tzip", "-p" + QString::fromLatin1(m_password), "-mem=AES256", "-mx=0"}},
        {"aes-deflated", "7z", {"a", "-tzip", "-p" + QString::fromLatin1(m_password), "-mem=AES256", "-mx=9"}},
        {"aes-bzip2", "7z", {"a", "-tzip", "-p" + QString::fromLatin1(m_password), "-mem=AES256", "-mm=BZip2"}},
        {"aes128-deflated", "7z", {"a", "-tzip", "-p" + QString::fromLatin1(m_password), "-mem=AES128", "-mx=9"}},
        {"aes192-stored", "7z", {"a", "-tzip", "-p" + QString::fromLatin1(m_password), "-mem=AES192", "-mx=0"}},
        {"zipcrypto-7z", "7z", {"a", "-tzip", "-p" + QString::fromLatin1(m_password), "-mem=ZipCrypto", "-mx=5"}},
        {"pkware-stored", "zip", {"-q", "-0", "-P", QString::fromLatin1(m_password)}},
        {"pkware-deflated", "zip", {"-q", "-9", "-P", QString::fromLatin1(m_password)}},
    };
    for (const auto& kind : kinds)
        run(QString::fromLatin1(kind.program),
            kind.options + QStringList{m_temp.filePath(QString::fromLatin1(kind.name) + u".isn")} + m_names);

    // As tessaly-cli writes the skin archive: libzip, AES-256, deflated.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(m_temp.filePath(QStringLiteral("libzip-aes256.isn"))).constData(),
                              ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(archive);
    for (const QString& name : m_names) {
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(fixture(name)).constData(), 0, -1);
        QVERIFY(source);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        QVERIFY2(index >= 0, zip_strerror(archive));
        QVERIFY(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) == 0);
        QVERIFY(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                        m_password.constData()) == 0);
    }
    if (zip_close(archive) != 0) {
        const QByteArray reason = zip_strerror(archive); // the archive is still open when closing fails
        zip_discard(archive);
        QFAIL(reason.constData());
    }
}

void TestArchive::archiveKinds()
{
    QTest::addColumn<QString>("path");
    for (const char* name : {"aes-stored", "aes-deflated", "aes-bzip2", "aes128-deflated", "aes192-stored",
                             "libzip-aes256", "zipcrypto-7z", "pkware-stored", "pkware-deflated"})
        QTest::newRow(name) << m_temp.filePath(QString::fromLatin1(name) + u".isn");
}

void TestArchive::archiveKindsReadAhead()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("readAhead");
    for (const char* name : {"aes-stored", "aes-deflated", "aes-bzip2", "aes128-deflated", "aes192-stored",
                             "libzip-aes256", "zipcrypto-7z", "pkware-stored", "pkware-deflated"}) {
        const QString path = m_temp.filePath(QString::fromLatin1(name) + u".isn");
        QTest::newRow(name) << path << false;
        QTest::addRow("%s, read ahead", name) << path << true;
    }
}

void TestArchive::writeLibzipArchive(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& entries,
                                     const QByteArray& password)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(archive);
    for (const auto& [name, data] : entries) {
        zip_source_t* source = zip_source_buffer(archive, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        QVERIFY(source);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        QVERIFY2(index >= 0, zip_strerror(archive));
        QVERIFY(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                        password.constData()) == 0);
    }
    if (zip_close(archive) != 0) {
        const QByteArray reason = zip_strerror(archive);
        zip_discard(archive);
        QFAIL(reason.constData());
    }
}

// The program starts reading its skin ahead before the window opens the archive. What was read ahead
// is handed only to the same file, unchanged, opened with the same password: an archive replaced in
// between, or opened with another password, is read as it is now.
void TestArchive::earlyReadAheadTakenOverOnlyForItsArchive_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("expected"); // the first entry's bytes; empty: it does not read
    QTest::newRow("same archive") << false << m_password << QByteArray("[config]\r\nKeyWord=first\r\n");
    QTest::newRow("replaced since") << true << m_password << QByteArray("[config]\r\nKeyWord=second one\r\n");
    QTest::newRow("another password") << false << QByteArray("not-the-password") << QByteArray();
}

void TestArchive::earlyReadAheadTakenOverOnlyForItsArchive()
{
    QFETCH(bool, replaced);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, expected);
    const QString path = m_temp.filePath(QStringLiteral("early.isn"));
    QList<std::pair<QByteArray, QByteArray>> entries;
    for (int i = 0; i < 12; ++i)
        entries.append({"entry" + QByteArray::number(i) + ".bin", QByteArray(3000 + i, char('a' + i))});
    entries.prepend({"config.ini", "[config]\r\nKeyWord=first\r\n"});
    writeLibzipArchive(path, entries, m_password);
    std::shared_ptr<ZipReadAhead> early = ZipReadAhead::start(path, m_password);
    QTRY_VERIFY(early->finished()); // every entry read ahead before the archive may change
    QByteArray taken;
    QCOMPARE(early->take(QStringLiteral("entry11.bin"), taken), ZipReadAhead::Take::Handed);
    QCOMPARE(taken, QByteArray(3011, 'l'));
    if (replaced) {
        entries.first().second = "[config]\r\nKeyWord=second one\r\n";
        writeLibzipArchive(path, entries, m_password);
    }

    ZipFile zip(path, password);
    zip.readAhead(0, ZipReadAhead::kDefaultMaxBytes); // takes the early reading over, or reads itself
    early.reset();
    QByteArray bytes;
    QCOMPARE(zip.extractBytes(QStringLiteral("config.ini"), bytes), !expected.isEmpty());
    QCOMPARE(bytes, expected);
    if (!expected.isEmpty()) // the entry taken above is read again, directly
        QVERIFY(zip.extractBytes(QStringLiteral("entry11.bin"), bytes) && bytes == QByteArray(3011, 'l'));
}

// The skin's entries are read ahead in the order the window shows them: what it shows as it is built
// first (anything it does not know among them), then the pictures of its first rows, and the hovered
// and pressed pictures of its buttons last; in the archive's order within each.
void TestArchive::skinReadAheadInTheOrderShown()
{
    const QStringList archived = {
        QStringLiteral("config.ini"),  QStringLiteral("xin_1.bmp"),   QStringLiteral("xin_2.bmp"),
        QStringLiteral("xin_3.bmp"),   QStringLiteral("1.gif"),       QStringLiteral("B_SC_2.BMP"),
        QStringLiteral("20.gif"),      QStringLiteral("loadimg.jpg"), QStringLiteral("treedown.bmp"),
        QStringLiteral("2.bmp"),       QStringLiteral("2_2.bmp"),     QStringLiteral("3_1.bmp"),
        QStringLiteral("class_1.png"), QStringLiteral("load.gif"),    QStringLiteral("unknown.dat"),
        QStringLiteral("b_shop_1.bmp")};
    QList<std::pair<QByteArray, QByteArray>> entries;
    for (const QString& name : archived)
        entries.append({name.toUtf8(), QByteArray(40, 'x')});
    const QString path = m_temp.filePath(QStringLiteral("order.isn"));
    writeLibzipArchive(path, entries, m_password);
    const ZipReadAhead readAhead(path, m_password, 0, ZipReadAhead::kDefaultMaxBytes, &Skin::readingRank);
    const QStringList expected = {
        // as the window is built
        QStringLiteral("config.ini"), QStringLiteral("xin_1.bmp"), QStringLiteral("class_1.png"),
        QStringLiteral("load.gif"), QStringLiteral("unknown.dat"), QStringLiteral("b_shop_1.bmp"),
        // its first rows: credit pictures, stand-by thumbnail, chosen row, row buttons in all states
        QStringLiteral("1.gif"), QStringLiteral("20.gif"), QStringLiteral("loadimg.jpg"),
        QStringLiteral("treedown.bmp"), QStringLiteral("2.bmp"), QStringLiteral("2_2.bmp"), QStringLiteral("3_1.bmp"),
        // hovered and pressed buttons
        QStringLiteral("xin_2.bmp"), QStringLiteral("xin_3.bmp"), QStringLiteral("B_SC_2.BMP")};
    QCOMPARE(readAhead.readingOrder(), expected);
    // Without a ranking, the archive's order.
    QCOMPARE(ZipReadAhead(path, m_password, 0, ZipReadAhead::kDefaultMaxBytes).readingOrder(), archived);
}

// The reading threads are one fewer than the cores this process may run on (a container's or
// taskset's set, not the machine's count), at least one and at most three.
void TestArchive::readAheadThreadsFollowTheCoresAllowed()
{
    cpu_set_t all;
    QCOMPARE(sched_getaffinity(0, sizeof(all), &all), 0);
    const int allowed = CPU_COUNT(&all);
    for (int cores = 1; cores <= std::min(allowed, 5); ++cores) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        QCOMPARE(sched_setaffinity(0, sizeof(some), &some), 0);
        const int threads = ZipReadAhead::defaultThreads();
        QCOMPARE(sched_setaffinity(0, sizeof(all), &all), 0);
        QCOMPARE(threads, std::clamp(cores - 1, 1, 3));
    }
}

void TestArchive::extractStreamRewinds()
{
    QFETCH(QString, path);
    ZipFile zip(path, m_password);
    QByteArray data;
    QBuffer stream(&data);
    QVERIFY(stream.open(QIODevice::ReadWrite));
    QVERIFY(zip.extractStream(QStringLiteral("config.ini"), stream));
    QCOMPARE(stream.pos(), 0);
    QCOMPARE(stream.readAll(), fileBytes(QStringLiteral("config.ini")));
    // The stream is ready to be read as text in the code page.
    stream.seek(0);
    const QString text = QStringDecoder("GBK").decode(stream.readAll());
    QVERIFY(text.contains(QStringLiteral("KeyWord=连衣裙")));
}

void TestArchive::extractStreamWritesAtPosition()
{
    QFETCH(QString, path);
    ZipFile zip(path, m_password);
    QByteArray data("head:");
    QBuffer stream(&data);
    QVERIFY(stream.open(QIODevice::ReadWrite));
    QVERIFY(stream.seek(5));
    QVERIFY(zip.extractStream(QStringLiteral("config.ini"), stream));
    QCOMPARE(stream.pos(), 0);
    QCOMPARE(data, "head:" + fileBytes(QStringLiteral("config.ini")));
}

void TestArchive::loadersAppendExtension()
{
    QFETCH(QString, path);
    ZipFile zip(path, m_password);
    QImage bitmap;
    QVERIFY(zip.loadBitmap(QStringLiteral("2"), bitmap));
    QCOMPARE(bitmap.size(), QSize(58, 22));
    QCOMPARE(bitmap.pixelColor(10, 10), QColor(240, 110, 20));

    GifPicture gif;
    QVERIFY(zip.loadGif(QStringLiteral("2"), gif));
    QCOMPARE(gif.firstFrame.size(), QSize(24, 16));
    QCOMPARE(gif.data, fileBytes(QStringLiteral("2.gif")));

    QImage jpeg;
    QVERIFY(zip.loadJpeg(QStringLiteral("loadimg"), jpeg));
    QCOMPARE(jpeg.size(), QSize(80, 80));

    QImage png;
    QVERIFY(zip.loadPng(QStringLiteral("class_1"), png));
    QCOMPARE(png.size(), QSize(9, 9));
    QVERIFY(png.hasAlphaChannel());
    QCOMPARE(qAlpha(png.pixel(8, 0)), 0);
    QCOMPARE(qAlpha(png.pixel(3, 4)), 255);
}

void TestArchive::nameWithExtensionGetsASecondOne()
{
    QFETCH(QString, path);
    ZipFile zip(path, m_password);
    QImage png(3, 3, QImage::Format_ARGB32);
    png.fill(Qt::green);
    const QImage before = png;
    QVERIFY(!zip.loadPng(QStringLiteral("class_1.png"), png));
    QCOMPARE(png, before);
    QImage bitmap;
    QVERIFY(!zip.loadBitmap(QStringLiteral("2.bmp"), bitmap));
    QVERIFY(bitmap.isNull());
}

void TestArchive::missingEntryLeavesPicture()
{
    QFETCH(QString, path);
    ZipFile zip(path, m_password);
    QImage picture(5, 4, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QImage before = picture;
    QVERIFY(!zip.loadBitmap(QStringLiteral("xin_1"), picture));
    QVERIFY(!zip.loadJpeg(QStringLiteral("shopclass"), picture));
    QVERIFY(!zip.loadPng(QStringLiteral("class_2"), picture));
    QCOMPARE(picture, before);

    GifPicture gif;
    QVERIFY(zip.loadGif(QStringLiteral("2"), gif));
    const QByteArray gifData = gif.data;
    QVERIFY(!zip.loadGif(QStringLiteral("3"), gif));
    QCOMPARE(gif.data, gifData);
    QCOMPARE(gif.firstFrame.size(), QSize(24, 16));

    QByteArray data("kept");
    QBuffer stream(&data);
    QVERIFY(stream.open(QIODevice::ReadWrite));
    QVERIFY(!zip.extractStream(QStringLiteral("Config.ini.bak"), stream));
    QCOMPARE(data, QByteArray("kept"));

    QByteArray bytes("kept");
    QVERIFY(!zip.extractBytes(QStringLiteral("nothing"), bytes));
    QCOMPARE(bytes, QByteArray("kept"));
}

void TestArchive::animatedGifKeepsFrames()
{
    QFETCH(QString, path);
    ZipFile zip(path, m_password);
    GifPicture gif;
    QVERIFY(zip.loadGif(QStringLiteral("2"), gif));
    QBuffer buffer(&gif.data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "gif");
    QCOMPARE(reader.imageCount(), 3);
    QList<QColor> colours;
    QImage frame;
    while (reader.read(&frame))
        colours << frame.pixelColor(5, 5);
    QCOMPARE(colours, (QList<QColor>{QColor(0xd0, 0x30, 0x30), QColor(0x30, 0xa0, 0x30), QColor(0x30, 0x40, 0xd0)}));
    QCOMPARE(gif.firstFrame.pixelColor(5, 5), QColor(0xd0, 0x30, 0x30));
}

void TestArchive::wrongPasswordOpensButExtractsNothing()
{
    QFETCH(QString, path);
    for (const QByteArray& password :
         {QByteArrayLiteral("Ts7kQ2mXv9LpR4wZb6N"), QByteArray(), QByteArrayLiteral("x")}) {
        ZipFile zip(path, password);
        readAheadIfAsked(zip);
        QCOMPARE(zip.entryNames().size(), m_names.size());
        for (const QString& name : m_names) {
            QByteArray bytes("kept");
            QVERIFY2(!zip.extractBytes(name, bytes), qPrintable(name + u" with " + QString::fromLatin1(password)));
            QCOMPARE(bytes, QByteArray("kept"));
        }
        QImage picture;
        QVERIFY(!zip.loadBitmap(QStringLiteral("2"), picture));
        QVERIFY(!zip.loadPng(QStringLiteral("class_1"), picture));
        QVERIFY(!zip.loadJpeg(QStringLiteral("loadimg"), picture));
        QVERIFY(picture.isNull());
        GifPicture gif;
        QVERIFY(!zip.loadGif(QStringLiteral("2"), gif));
        QVERIFY(gif.isNull());
        // Told apart from damage: the entries' own password checks refuse it.
        QVERIFY(zip.passwordRefused());
    }
}

void TestArchive::damagedEntryFails()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray archive = f.readAll();
    f.close();
    // The local header of treedown.bmp: signature, then the name at offset 30.
    const QByteArray name("treedown.bmp");
    qsizetype header = -1;
    for (qsizetype at = archive.indexOf("PK\x03\x04"); at >= 0; at = archive.indexOf("PK\x03\x04", at + 1))
        if (archive.mid(at + 30, name.size()) == name) {
            header = at;
            break;
        }
    QVERIFY(header >= 0);
    const auto u16 = [&](qsizetype at) {
        return static_cast<unsigned char>(archive[at]) | static_cast<unsigned char>(archive[at + 1]) << 8;
    };
    const qsizetype data = header + 30 + u16(header + 26) + u16(header + 28);
    archive[data + 200] = static_cast<char>(archive[data + 200] ^ 0x5A);
    const QString damaged = m_temp.filePath(QStringLiteral("damaged.isn"));
    QFile out(damaged);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(archive);
    out.close();

    ZipFile zip(damaged, m_password);
    readAheadIfAsked(zip);
    QImage picture;
    QVERIFY(!zip.loadBitmap(QStringLiteral("treedown"), picture));
    QVERIFY(picture.isNull());
    QByteArray bytes;
    QVERIFY(!zip.extractBytes(QStringLiteral("treedown.bmp"), bytes));
    // The other entries are untouched, and damage is no wrong password.
    QVERIFY(zip.loadBitmap(QStringLiteral("2"), picture));
    QVERIFY(!zip.passwordRefused());
}

void TestArchive::alteredAuthenticationCodeFails_data()
{
    QTest::addColumn<QString>("path");
    // Not libzip's own deflated AES entries: libzip 1.7.3 stops reading a compressed entry where its
    // data ends, before the code, so their CRC alone checks them, and an entry whose data is intact reads.
    for (const char* name : {"aes-stored", "aes-deflated", "aes-bzip2", "aes128-deflated", "aes192-stored"})
        QTest::newRow(name) << m_temp.filePath(QString::fromLatin1(name) + u".isn");
}

// The last ten bytes of a WinZip AES entry are its authentication code: with one of them changed, the
// data still decrypts and unpacks, and only the code tells the entry was altered. Under 7-Zip's AE-2
// entries, whose CRC field is zero, nothing else would.
void TestArchive::alteredAuthenticationCodeFails()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray archive = f.readAll();
    f.close();
    const auto u16 = [&](qsizetype at) {
        return static_cast<unsigned char>(archive[at]) | static_cast<unsigned char>(archive[at + 1]) << 8;
    };
    const auto u32 = [&](qsizetype at) {
        return static_cast<quint32>(u16(at)) | static_cast<quint32>(u16(at + 2)) << 16;
    };
    const QByteArray name("treedown.bmp");
    qsizetype central = -1;
    for (qsizetype at = archive.indexOf("PK\x01\x02"); at >= 0; at = archive.indexOf("PK\x01\x02", at + 1))
        if (archive.mid(at + 46, name.size()) == name)
            central = at;
    QVERIFY(central >= 0);
    const qsizetype local = u32(central + 42);
    QCOMPARE(archive.mid(local, 4), QByteArray("PK\x03\x04"));
    const qsizetype end = local + 30 + u16(local + 26) + u16(local + 28) + u32(central + 20);
    archive[end - 3] = static_cast<char>(archive[end - 3] ^ 0x01);
    onlyTreedownFails(archive);
}

void TestArchive::onlyTreedownFails(const QByteArray& archive)
{
    const QString damaged = m_temp.filePath(QStringLiteral("damaged.isn"));
    QFile out(damaged);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(archive), archive.size());
    out.close();

    ZipFile zip(damaged, m_password);
    QByteArray bytes;
    QVERIFY(!zip.extractBytes(QStringLiteral("treedown.bmp"), bytes));
    QImage picture;
    QVERIFY(!zip.loadBitmap(QStringLiteral("treedown"), picture));
    QVERIFY(picture.isNull());
    QVERIFY(zip.loadBitmap(QStringLiteral("2"), picture));
}

void TestArchive::hugeStatedSizeFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("centralField"); // offset in the central directory header
    QTest::addColumn<int>("localField");   // offset in the local header
    for (const char* name : {"aes-stored", "aes-deflated", "pkware-deflated"}) {
        const QString path = m_temp.filePath(QString::fromLatin1(name) + u".isn");
        QTest::addRow("%s, size", name) << path << 24 << 22;
        // libzip reads a traditional entry up to the end of its deflate data, checked by its CRC, so a
        // wrong packed size there does no harm and the entry still reads.
        if (std::strcmp(name, "pkware-deflated") != 0)
            QTest::addRow("%s, packed size", name) << path << 20 << 18;
    }
}

// A damaged directory that gives an entry a size near 1 GB: the entry fails, and what is read costs
// only what the archive holds (the sanitizer stage caps single allocations, see scripts/test).
void TestArchive::hugeStatedSizeFails()
{
    QFETCH(QString, path);
    QFETCH(int, centralField);
    QFETCH(int, localField);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray archive = f.readAll();
    f.close();
    const QByteArray name("treedown.bmp");
    const auto patch = [&](const char* signature, qsizetype nameAt, qsizetype field) {
        int patched = 0;
        for (qsizetype at = archive.indexOf(signature); at >= 0; at = archive.indexOf(signature, at + 1))
            if (archive.mid(at + nameAt, name.size()) == name) {
                const quint32 huge = (1u << 30) - 5;
                for (int i = 0; i < 4; ++i)
                    archive[at + field + i] = static_cast<char>(huge >> (8 * i));
                ++patched;
            }
        return patched;
    };
    QCOMPARE(patch("PK\x01\x02", 46, centralField), 1);
    QCOMPARE(patch("PK\x03\x04", 30, localField), 1);
    onlyTreedownFails(archive);
}

void TestArchive::unsupportedMethodFails_data()
{
    QTest::addColumn<int>("field"); // offset in the central directory header
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("mask"); // bits of the 16-bit field to replace
    // Bit 6 of the flags: "strong encryption", which no reader here knows.
    QTest::newRow("strong encryption") << 8 << 0x0040 << 0x0040;
    QTest::newRow("shrunk") << 10 << 1 << 0xFFFF;
}

// An entry whose methods the reader does not know fails cleanly (under the sanitizer stage: without a
// leak inside libzip, whose refusal path of that kind does not free what it built).
void TestArchive::unsupportedMethodFails()
{
    QFETCH(int, field);
    QFETCH(int, value);
    QFETCH(int, mask);
    QFile f(m_temp.filePath(QStringLiteral("pkware-deflated.isn")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray archive = f.readAll();
    f.close();
    const QByteArray name("treedown.bmp");
    qsizetype header = -1;
    for (qsizetype at = archive.indexOf("PK\x01\x02"); at >= 0; at = archive.indexOf("PK\x01\x02", at + 1))
        if (archive.mid(at + 46, name.size()) == name)
            header = at;
    QVERIFY(header >= 0);
    const auto set16 = [&](qsizetype at, int v, int m) {
        const int old = static_cast<unsigned char>(archive[at]) | static_cast<unsigned char>(archive[at + 1]) << 8;
        const int now = (old & ~m) | (v & m);
        archive[at] = static_cast<char>(now & 0xFF);
        archive[at + 1] = static_cast<char>(now >> 8);
    };
    set16(header + field, value, mask);
    onlyTreedownFails(archive);
}

void TestArchive::undecodablePictureLeavesPicture()
{
    QFETCH(QString, path);
    ZipFile zip(path, m_password);
    QByteArray raw;
    QVERIFY(zip.extractBytes(QStringLiteral("junk.bmp"), raw));
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QImage before = picture;
    QVERIFY(!zip.loadBitmap(QStringLiteral("junk"), picture));
    QCOMPARE(picture, before);
    // A GIF entry asked for as a bitmap is no bitmap.
    QVERIFY(!zip.loadBitmap(QStringLiteral("2.gif"), picture) && picture == before);
}

void TestArchive::entryNames()
{
    QFETCH(QString, path);
    ZipFile zip(path, m_password);
    QStringList names = zip.entryNames();
    names.sort();
    QStringList expected = m_names;
    expected.sort();
    QCOMPARE(names, expected);
}

void TestArchive::constructionFails_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // written unless null
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("absent.isn") << QByteArray() << QStringLiteral("No such file");
    QTest::newRow("text") << QStringLiteral("text.isn") << QByteArray("[config]\r\nKeyWord=x\r\n")
                          << QStringLiteral("Not a zip archive");
    QTest::newRow("empty") << QStringLiteral("empty.isn") << QByteArray("") << QStringLiteral("Not a zip archive");
    QTest::newRow("truncated zip") << QStringLiteral("cut.isn") << QByteArray("PK\x03\x04\x14\x00\x01\x00")
                                   << QStringLiteral("Not a zip archive");
}

void TestArchive::constructionFails()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = m_temp.filePath(file);
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    try {
        ZipFile zip(path, m_password);
        QFAIL("construction did not fail");
    } catch (const TessalyError& e) {
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        QVERIFY2(e.message().contains(reason, Qt::CaseInsensitive), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestArchive)

void TestArchive::everyEntryReadsAsWritten()
{
    QFETCH(QString, path);
    // Byte for byte, and again from the same archive: a read leaves nothing behind that changes the next.
    ZipFile zip(path, m_password);
    readAheadIfAsked(zip);
    for (int round = 0; round < 2; ++round)
        for (const QString& name : m_names) {
            QByteArray bytes;
            QVERIFY2(zip.extractBytes(name, bytes), qPrintable(name));
            QCOMPARE(bytes, fileBytes(name));
        }
    QVERIFY(!zip.passwordRefused());
}

void TestArchive::sevenZipAesEntriesAreAe2WithoutCrc_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("strength"); // of the AES extra field: 1, 2, 3 for 128, 192, 256 bits
    for (const char* name : {"aes-stored", "aes-deflated", "aes-bzip2"})
        QTest::newRow(name) << m_temp.filePath(QString::fromLatin1(name) + u".isn") << 3;
    QTest::newRow("aes128-deflated") << m_temp.filePath(QStringLiteral("aes128-deflated.isn")) << 1;
    QTest::newRow("aes192-stored") << m_temp.filePath(QStringLiteral("aes192-stored.isn")) << 2;
}

// The AES kinds above stand for 7-Zip's AE-2 entries, whose CRC field is zero, only while 7-Zip
// writes them so: every central directory record is checked here. libzip 1.7.3 reads such an entry
// whole and then reports a CRC error, the same error it gives for a failed authentication code, so
// ZipFile checks these entries' codes itself: aes-stored, aes-deflated, aes-bzip2, aes128-deflated and
// aes192-stored read only through that check (everyEntryReadsAsWritten), and fail by it when altered
// (alteredAuthenticationCodeFails, damagedEntryFails).
void TestArchive::sevenZipAesEntriesAreAe2WithoutCrc()
{
    QFETCH(QString, path);
    QFETCH(int, strength);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray archive = f.readAll();
    const auto u16 = [&](qsizetype at) {
        return static_cast<unsigned char>(archive[at]) | static_cast<unsigned char>(archive[at + 1]) << 8;
    };
    QStringList seen;
    for (qsizetype at = archive.indexOf("PK\x01\x02"); at >= 0; at = archive.indexOf("PK\x01\x02", at + 1)) {
        const QString name = QString::fromUtf8(archive.mid(at + 46, u16(at + 28)));
        QCOMPARE(u16(at + 10), 99); // compression method field: WinZip AES
        QCOMPARE(archive.mid(at + 16, 4), QByteArray(4, '\0'));
        const QByteArray extra = archive.mid(at + 46 + u16(at + 28), u16(at + 30));
        qsizetype field = 0;
        while (field + 4 <= extra.size() && !(extra[field] == '\x01' && extra[field + 1] == '\x99'))
            field +=
                4 + (static_cast<unsigned char>(extra[field + 2]) | static_cast<unsigned char>(extra[field + 3]) << 8);
        QVERIFY2(field + 11 <= extra.size(), qPrintable(name));
        QCOMPARE(extra[field + 4], '\x02'); // vendor version: AE-2
        QCOMPARE(extra.mid(field + 6, 2), QByteArray("AE"));
        QCOMPARE(int(extra[field + 8]), strength);
        seen << name;
    }
    seen.sort();
    QStringList expected = m_names;
    expected.sort();
    QCOMPARE(seen, expected);
}

void TestArchive::passwordInTheSiteCodePage()
{
    // Info-ZIP encrypts with the password's bytes as they come: the shell hands them over in GBK.
    SiteSettings site;
    site.codePage = QStringLiteral("GBK");
    site.archivePassword = QStringLiteral("皮肤密码Pw-2024");
    const QByteArray gbk = QStringEncoder("GBK").encode(site.archivePassword);
    QVERIFY(gbk != site.archivePassword.toUtf8());
    QString octal;
    for (const char c : gbk)
        octal += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    const QString path = m_temp.filePath(QStringLiteral("gbk-password.isn"));
    run(QStringLiteral("sh"),
        {QStringLiteral("-c"), u"zip -q -P \"$(printf '" + octal + u"')\" \"$0\" config.ini", path});

    ZipFile zip(path, site.archivePasswordBytes());
    QByteArray bytes;
    QVERIFY(zip.extractBytes(QStringLiteral("config.ini"), bytes));
    QCOMPARE(bytes, fileBytes(QStringLiteral("config.ini")));
    // The same characters in UTF-8 are another password.
    ZipFile utf8(path, site.archivePassword.toUtf8());
    QVERIFY(!utf8.extractBytes(QStringLiteral("config.ini"), bytes));
}

// Sets the size an entry's central and local headers state, as a crafted archive would.
static int stateSize(QByteArray& archive, const QByteArray& name, quint32 size)
{
    int patched = 0;
    for (const auto& [signature, nameAt, field] :
         {std::tuple<const char*, qsizetype, qsizetype>{"PK\x01\x02", 46, 24}, {"PK\x03\x04", 30, 22}})
        for (qsizetype at = archive.indexOf(signature); at >= 0; at = archive.indexOf(signature, at + 1))
            if (archive.mid(at + nameAt, name.size()) == name) {
                for (int i = 0; i < 4; ++i)
                    archive[at + field + i] = static_cast<char>(size >> (8 * i));
                ++patched;
            }
    return patched;
}

void TestArchive::entryOverTheCapFails_data()
{
    QTest::addColumn<qint64>("statedSize");  // what the headers claim; 0: the true size
    QTest::addColumn<qint64>("mostWritten"); // the most the failed read may leave in the caller's stream
    QTest::addColumn<bool>("readAhead");
    for (const bool readAhead : {false, true}) {
        const char* how = readAhead ? ", read ahead" : "";
        // Refused on its stated size before anything is inflated.
        QTest::addRow("stated over the cap%s", how) << qint64(0) << qint64(0) << readAhead;
        // The header lies: the read stops where the entry outgrows what it claimed.
        QTest::addRow("stated small, inflates over the cap%s", how) << qint64(1000) << qint64(1000) << readAhead;
    }
}

// Zeros deflate a thousandfold: an archive of a few kilobytes holds an entry of gigabytes.
void TestArchive::entryOverTheCapFails()
{
    QFETCH(qint64, statedSize);
    QFETCH(qint64, mostWritten);
    const QByteArray zeros(qsizetype(ZipFile::kMaxEntryBytes) + 64 * 1024, '\0');
    const QByteArray ini("[config]\r\nKeyWord=x\r\n");
    const QString path = m_temp.filePath(QStringLiteral("bomb.isn"));
    writeLibzipArchive(path, {{"config.ini", ini}, {"t_top.bmp", zeros}}, m_password);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray archive = f.readAll();
    QVERIFY2(archive.size() < zeros.size() / 100, "the entry deflated");
    if (statedSize > 0) {
        QCOMPARE(stateSize(archive, "t_top.bmp", quint32(statedSize)), 2);
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(archive), archive.size());
    }
    f.close();

    ZipFile zip(path, m_password);
    readAheadIfAsked(zip);
    QByteArray written;
    QBuffer stream(&written);
    QVERIFY(stream.open(QIODevice::ReadWrite));
    QVERIFY(!zip.extractStream(QStringLiteral("t_top.bmp"), stream));
    QVERIFY2(written.size() <= mostWritten, qPrintable(QString::number(written.size())));
    QImage picture;
    QVERIFY(!zip.loadBitmap(QStringLiteral("t_top"), picture));
    // The other entry reads, and a bomb is no wrong password.
    QByteArray bytes;
    QVERIFY(zip.extractBytes(QStringLiteral("config.ini"), bytes));
    QCOMPARE(bytes, ini);
    QVERIFY(!zip.passwordRefused());
}

// Every entry of the resource archive is encrypted with its password: one added without it is
// refused, and the archive then reads as one whose password does not fit.
void TestArchive::unencryptedEntryIsRefusedAsAWrongPassword()
{
    const QString path = m_temp.filePath(QStringLiteral("mixed.isn"));
    writeLibzipArchive(path, {{"config.ini", "[config]\r\nKeyWord=x\r\n"}}, m_password);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), 0, &error);
    QVERIFY(archive);
    const QByteArray plain = fileBytes(QStringLiteral("2.bmp"));
    zip_source_t* source = zip_source_buffer(archive, plain.constData(), zip_uint64_t(plain.size()), 0);
    QVERIFY(zip_file_add(archive, "2.bmp", source, ZIP_FL_ENC_UTF_8) >= 0);
    QVERIFY2(zip_close(archive) == 0, zip_strerror(archive));

    ZipFile zip(path, m_password);
    QByteArray bytes("kept");
    QVERIFY(!zip.extractBytes(QStringLiteral("2.bmp"), bytes));
    QCOMPARE(bytes, QByteArray("kept"));
    QImage picture;
    QVERIFY(!zip.loadBitmap(QStringLiteral("2"), picture));
    QVERIFY(picture.isNull());
    QVERIFY(zip.extractBytes(QStringLiteral("config.ini"), bytes));
    QVERIFY(zip.passwordRefused());
}

void TestArchive::creditPicturesKeepToTheirPlace_data()
{
    QTest::addColumn<QSize>("size");     // the GIF's own
    QTest::addColumn<QSize>("expected"); // as the row gets it; empty: refused
    QTest::newRow("as the program draws them") << QSize(80, 16) << QSize(80, 16);
    QTest::newRow("wider than its place") << QSize(400, 40) << QSize(100, 10);
    QTest::newRow("taller than its place") << QSize(48, 240) << QSize(4, 24);
    // Over the cap on any picture: refused on its header, before its 36 MB of pixels are decoded.
    QTest::newRow("3000 x 3000") << QSize(3000, 3000) << QSize();
}

// Credit pictures are drawn over the row's buttons at their own size: a skin's larger ones are
// scaled down to the place a row has for them, and huge ones are not decoded at all.
void TestArchive::creditPicturesKeepToTheirPlace()
{
    QFETCH(QSize, size);
    QFETCH(QSize, expected);
    QImage frame(size, QImage::Format_RGB32);
    frame.fill(QColor(220, 40, 40));
    const QString path = m_temp.filePath(QStringLiteral("credit.isn"));
    writeLibzipArchive(path, {{"1.gif", tessaly::test::gifBytes({frame})}}, m_password);

    Skin skin(path, m_password);
    const QImage* credit = skin.creditIcon(1);
    if (expected.isEmpty()) {
        QVERIFY(!credit);
        return;
    }
    QVERIFY(credit);
    QCOMPARE(credit->size(), expected);
    QCOMPARE(credit->pixelColor(credit->width() / 2, credit->height() / 2), QColor(220, 40, 40));
}

#include "tst_archive.moc"
