/*
 * Runs the built tessaly-cli as a child process and checks its exit code, its output and the
 * folders it leaves on disk. Two folders made once at the start, "a" with given settings and "b"
 * with a given key and password, serve many of the tests; tests that change or damage a folder
 * make one of their own under the same temporary directory. What the tool wrote is read back by
 * other means: 7-Zip, SQLite and the program's own settings, archive and cipher code, called in
 * this process.
 */
#include "skin/zipfile.h"
#include "store/errors.h"
#include "store/fallbackcategories.h"
#include "store/favoritesschema.h"
#include "store/inifile.h"
#include "store/sitesettings.h"
#include "store/storedvaluecipher.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <sys/stat.h>
#include <zip.h>

// The encoder returns a lazy result that holds on to the encoder; the QByteArray return type turns
// it into bytes here, while the encoder still lives. GBK is not among Qt's built-in converters, so
// finding it by name relies on a Qt with ICU.
static QByteArray toGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// The way back, used both for the text of config.ini and for single values after deciphering,
// since both hold GBK bytes.
static QString fromGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

// tessaly-cli as a user runs it: make-app-folder, archive, stored.
class TestAppFolder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot before all others and runs none of them if it fails, so the other
    // tests may rely on the folders and files it makes.
    void initTestCase();
    // Qt Test pairs the slots by name: the one ending in _data adds rows, and its partner runs
    // once for each row.
    void archiveHoldsTheInventory_data();
    void archiveHoldsTheInventory();
    void archiveListShowsControlsEscaped();
    void picturesDecode_data();
    void picturesDecode();
    void buttonStatesDiffer();
    void creditPicturesAreTransparent();
    void loadingPictureIsAnimated();
    void storedSettingsDecode_data();
    void storedSettingsDecode();
    void siteSettings();
    void gatewaySchemeAndBundle_data();
    void gatewaySchemeAndBundle();
    void dialectOptionsAreChecked_data();
    void dialectOptionsAreChecked();
    void favouritesTable();
    void secondRunKeepsFolderSecrets();
    void topLevelCategoriesAreWrittenOnce();
    void storedRoundTrip_data();
    void storedRoundTrip();
    void storedUsesAppFolderKey();
    void archiveCatGivesExactBytes_data();
    void archiveCatGivesExactBytes();
    void secretsAreTheOwners();
    void secretFromAFile_data();
    void secretFromAFile();
    void errors_data();
    void errors();
    void brokenSiteSettingsLoseNothing();
    void trustedHostListsAreWrittenAndKept();
    void interruptedChangeIsFinished_data();
    void interruptedChangeIsFinished();
    void leftOversOfAChangeNeverMadeAreRemoved();

private:
    struct CliRun {
        // Stays -1 when the tool did not start, hung or crashed, so a test that expects 0 or 1
        // fails in those cases too.
        int code = -1;
        QByteArray out, err;
    };
    // input: what the tool reads on its standard input, which is closed after it.
    CliRun cli(const QStringList& args, const QByteArray& input = {});
    // The App_Secret stored in a folder's archive, deciphered.
    static QString storedAppSecret(const QString& dir);
    // Only builds a path below the temporary directory; nothing is created. Subfolders and file
    // names may be part of the name.
    QString folder(const QString& name) const { return m_temp.filePath(name); }
    static QStringList inventory();

    // Holds every folder and file that goes through folder(), and removes them all when the test
    // object is destroyed.
    QTemporaryDir m_temp;
    // Loaded at the end of initTestCase and only read after that. Folder "a" is made without a key
    // or password option, so siteA is where the tests learn what the tool chose for it.
    SiteSettings siteA, m_siteB;
    // 32 hexadecimal digits for a 16-byte key. The upper case matters: one test compares this text
    // with toHex().toUpper().
    const QString m_keyB = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    const QString m_passwordB = QStringLiteral("PkWareTest-19chars!");
};

// The 82 entries the program asks for, as the archive stores them.
QStringList TestAppFolder::inventory()
{
    // The parts add up to 82: these 8 names, 15 buttons in three states (45), 20 credit pictures
    // and 9 row buttons. The order is free, as the users of the list sort it; upper and lower case
    // must be exact.
    QStringList names{QStringLiteral("config.ini"),   QStringLiteral("shopclass.jpg"),
                      QStringLiteral("t_top.bmp"),    QStringLiteral("img_clienttop.bmp"),
                      QStringLiteral("load.gif"),     QStringLiteral("loadimg.jpg"),
                      QStringLiteral("treedown.bmp"), QStringLiteral("class_1.png")};
    for (const char* b : {"xin", "jia", "xiao", "fan", "B_sc", "b_serch", "b_shop", "xb_vz", "xb_nan", "xb_huan",
                          "xb_game", "xb_exit", "xb_help", "xb_pagehome", "xb_jx"})
        for (int s = 1; s <= 3; ++s)
            names << QStringLiteral("%1_%2.bmp").arg(QLatin1String(b)).arg(s);
    for (int level = 1; level <= 20; ++level)
        names << QStringLiteral("%1.gif").arg(level);
    for (const char* r : {"2", "2_1", "2_2", "3", "3_1", "3_2", "4", "4_1", "4_2"})
        names << QLatin1String(r) + QStringLiteral(".bmp");
    return names;
}

// Starts the tool, feeds it the input, waits for its end and collects both outputs. Tests call it
// for each command line, so each call is a new process that knows only what is on disk.
TestAppFolder::CliRun TestAppFolder::cli(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"), args);
    // Writing is skipped when the program could not be started; the wait below then fails at once
    // and the result keeps its code of -1.
    if (p.waitForStarted())
        p.write(input);
    // Takes effect once the queued input is written. Without it a command reading its standard
    // input would never see the end and would run into the time limit.
    p.closeWriteChannel();
    CliRun r;
    // Two minutes for one run. A tool that hangs is killed and waited for, so that no child
    // outlives the call, and its output is dropped.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means nothing after a crash, so a crash is reported as -1 as well.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Reads the password and key from site.ini, unpacks config.ini with the one and deciphers
// App_Secret with the other. The right text comes back only if site.ini and skin.isn belong
// together, which is what the tests of interrupted runs need to know. An entry that cannot be read
// gives an empty string.
QString TestAppFolder::storedAppSecret(const QString& dir)
{
    const SiteSettings site = SiteSettings::load(dir + u'/');
    ZipFile zip(dir + QStringLiteral("/data/skin.isn"), site.archivePasswordBytes());
    QByteArray raw;
    if (!zip.extractBytes(QStringLiteral("config.ini"), raw))
        return {};
    // Two layers of GBK: the file as a whole is GBK text, and the deciphered bytes of a value are
    // GBK again. The stored value between them is Base64, so toLatin1() loses nothing.
    const IniText ini(fromGbk(raw));
    return fromGbk(tessaly::decodeStoredBytes(
        ini.readString(QStringLiteral("config"), QStringLiteral("App_Secret")).toLatin1(), site.cipherKey));
}

void TestAppFolder::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // Asked for here so that a machine without 7-Zip gives one clear failure instead of several
    // odd ones later.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty(), "7z comes with scripts/install-deps");
    // Every value given here is expected again in storedSettingsDecode_data and siteSettings, so
    // change them together. No encryption is named, which leaves the tool's default, AES-256.
    CliRun a = cli({QStringLiteral("make-app-folder"), folder(QStringLiteral("a")), QStringLiteral("--gateway"),
                    QStringLiteral("127.0.0.1:18080"), QStringLiteral("--app-key"), QStringLiteral("21000042"),
                    QStringLiteral("--app-secret"), QStringLiteral("0123456789abcdef0123456789abcdef"),
                    QStringLiteral("--nick"), QStringLiteral("淘客小店"), QStringLiteral("--keyword"),
                    QStringLiteral("碎花 连衣裙"), QStringLiteral("--caption"),
                    QStringLiteral("\u3000Tessaly淘宝购物平台 - 测试")});
    QVERIFY2(a.code == 0, a.err.constData());
    // The opposite case: encryption, key and password are given and everything else is left to the
    // defaults, which the "defaults" row of storedSettingsDecode_data lists.
    CliRun b = cli({QStringLiteral("make-app-folder"), folder(QStringLiteral("b")), QStringLiteral("--encryption"),
                    QStringLiteral("pkware"), QStringLiteral("--cipher-key"), m_keyB,
                    QStringLiteral("--archive-password"), m_passwordB});
    QVERIFY2(b.code == 0, b.err.constData());
    QVERIFY(b.out.contains("82 entries, traditional PKWARE"));
    // Three secret files that the tool has to refuse, used by errors_data: one with a second line,
    // one with nothing but a line end, and one that begins with a blank.
    for (const auto& [name, text] :
         {std::pair{"secret-two-lines.txt", "0123456789abcdef\nfedcba9876543210\n"},
          std::pair{"secret-empty.txt", "\n"}, std::pair{"secret-blank.txt", " 0123456789abcdef\n"}}) {
        QFile f(folder(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == qint64(std::strlen(text)));
    }
    // A FIFO nobody writes to: reading it would wait for ever.
    QVERIFY(::mkfifo(QFile::encodeName(folder(QStringLiteral("secret-fifo"))).constData(), 0600) == 0);
    // A folder whose time-out is past what a time-out may be.
    QVERIFY(QDir().mkpath(folder(QStringLiteral("limits/data"))));
    QFile limits(folder(QStringLiteral("limits/data/site.ini")));
    QVERIFY(limits.open(QIODevice::WriteOnly));
    // 4294967296 is 2 to the power of 32, so a reader that cut the number to 32 bits would see 0.
    // The other keys are well formed, which leaves the time-out as the only thing to complain
    // about.
    limits.write("[site]\nGatewayHost=h:1\nCipherKey=000102030405060708090A0B0C0D0E0F\nArchivePassword=p\n"
                 "TotalTimeoutMs=4294967296\n");
    limits.close();
    // SiteSettings::load() is given the folder with its closing slash, here and in the other
    // tests.
    siteA = SiteSettings::load(folder(QStringLiteral("a/")));
    m_siteB = SiteSettings::load(folder(QStringLiteral("b/")));
}

void TestAppFolder::archiveHoldsTheInventory_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("method"); // as 7-Zip names it
    // An empty password stands for the one the tool chose for folder "a"; the test fills it in
    // from siteA.
    QTest::newRow("aes256") << QStringLiteral("a") << QString() << QStringLiteral("AES-256");
    QTest::newRow("pkware") << QStringLiteral("b") << m_passwordB << QStringLiteral("ZipCrypto");
}

void TestAppFolder::archiveHoldsTheInventory()
{
    QFETCH(QString, dir);
    QFETCH(QString, password);
    QFETCH(QString, method);
    if (password.isEmpty())
        password = siteA.archivePassword;
    const QString archive = folder(dir + QStringLiteral("/data/skin.isn"));
    QStringList expected = inventory();
    expected.sort();
    // Checks the list itself first, so that a name added to or lost from inventory() shows up here
    // and not as a fault of the archive.
    QCOMPARE(expected.size(), 82);

    // 7-Zip: the names, the encryption of every entry, and every entry's data under the password.
    QProcess list;
    // "-slt" prints one "Path = " and one "Method = " line for an entry, which is easy to parse.
    // The password has to be joined to "-p" without a blank.
    list.start(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), u"-p" + password, archive});
    QVERIFY(list.waitForFinished(60000));
    QCOMPARE(list.exitCode(), 0);
    const QString listing = QString::fromUtf8(list.readAllStandardOutput());
    // Above the row of dashes 7-Zip describes the archive itself, with a "Path = " line of its
    // own. Cutting that part off keeps the archive's path from being counted as an 83rd name.
    const QString entries = listing.mid(listing.indexOf(QStringLiteral("\n----------\n")));
    QStringList names;
    int encrypted = 0;
    for (const QString& line : entries.split(u'\n')) {
        // "Path = " is 7 characters long; what follows is the entry's name.
        if (line.startsWith(QStringLiteral("Path = ")))
            names << line.mid(7).trimmed();
        // The line names the compression next to the encryption, so the method is looked for
        // inside it rather than compared with the whole.
        if (line.startsWith(QStringLiteral("Method = ")) && line.contains(method))
            ++encrypted;
    }
    names.sort();
    QCOMPARE(names, expected);
    QCOMPARE(encrypted, 82);
    QProcess test;
    // "t" unpacks every entry without writing it, so a password that does not fit or damaged data
    // shows in the exit code.
    test.start(QStringLiteral("7z"), {QStringLiteral("t"), u"-p" + password, archive});
    QVERIFY(test.waitForFinished(60000));
    QVERIFY2(test.exitCode() == 0, test.readAllStandardOutput().constData());

    // The program's own reader and the CLI's listing (names need no password).
    ZipFile zip(archive, password.toLatin1()); // printable ASCII, the same in every code page
    // Sorted like the expected names, because the order of entries in the archive is not part of
    // what is checked here.
    QStringList own = zip.entryNames();
    own.sort();
    QCOMPARE(own, expected);
    // A name in the directory does not prove that its data can be read, so each entry is also
    // unpacked and must not be empty.
    for (const QString& name : expected) {
        QByteArray bytes;
        QVERIFY2(zip.extractBytes(name, bytes) && !bytes.isEmpty(), qPrintable(name));
    }
    const CliRun r = cli({QStringLiteral("archive"), QStringLiteral("list"), archive});
    QCOMPARE(r.code, 0);
    QStringList listed = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    listed.sort();
    QCOMPARE(listed, expected);
}

// An archive's entry names are its maker's text: listed, their terminal controls (C0, DEL and the
// C1 controls U+0080 to U+009F, U+009B being a CSI) are shown as escapes, as the other commands
// show an answer's.
void TestAppFolder::archiveListShowsControlsEscaped()
{
    // Builds an archive directly with libzip, since the tool itself makes only its fixed set of
    // names, and has the tool list it.
    const QString path = folder(QStringLiteral("controls.isn"));
    // UTF-8 names, as libzip writes them (it takes no C0 control in a UTF-8 name).
    const QByteArray csi = QStringLiteral("a\u009B2Jb.bmp").toUtf8(),
                     osc = QStringLiteral("\u009D0;owned\u009C.gif").toUtf8();
    // The dot after \x7F also ends the escape: C++ reads hexadecimal digits for as long as they
    // come. The last name has no control in it and must come out unchanged.
    const QByteArray del = "x\x7F.txt", plain = QStringLiteral("正常.jpg").toUtf8();
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(archive);
    // libzip reads the data only in zip_close(), so the buffer has to live until then; static
    // storage sees to that. The closing 0 in the call below tells libzip not to free it.
    static const char kData[] = "x";
    for (const QByteArray& name : {csi, osc, del, plain}) {
        zip_source_t* source = zip_source_buffer(archive, kData, 1, 0);
        QVERIFY(source);
        // A successful zip_file_add() takes over the source, so it is not freed here.
        QVERIFY2(zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) >= 0, zip_strerror(archive));
    }
    // The file is written only now, and the tool can list it only after this call.
    QVERIFY2(zip_close(archive) == 0, zip_strerror(archive));

    const CliRun r = cli({QStringLiteral("archive"), QStringLiteral("list"), path});
    QCOMPARE(r.code, 0);
    QCOMPARE(QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("a\\u009B2Jb.bmp"), QStringLiteral("\\u009D0;owned\\u009C.gif"),
                          QStringLiteral("x\\x7F.txt"), QStringLiteral("正常.jpg")}));
    // Looks at the raw bytes: below 0x20 only the line end may appear, and no DEL.
    for (const char c : r.out)
        QVERIFY(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F));
    // The loop above lets C1 controls through, because in UTF-8 they are two bytes of 0x80 and
    // above; U+009B is C2 9B. They need this search of their own.
    for (const char* control : {"\xC2\x9B", "\xC2\x9C", "\xC2\x9D"})
        QVERIFY(!r.out.contains(control));
}

void TestAppFolder::picturesDecode_data()
{
    // The rows cover the whole inventory but config.ini: 24 large buttons, 21 smaller ones, 9 row
    // buttons, 7 single pictures and 20 credit pictures make 81. Names come without their ending,
    // as the loader is chosen by the kind.
    QTest::addColumn<QString>("name"); // as the program asks for it
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    // Sizes that the controls wearing the pictures imply.
    for (const char* b : {"xb_vz", "xb_nan", "xb_huan", "xb_game", "xb_exit", "xb_help", "xb_pagehome", "xb_jx"})
        for (int s = 1; s <= 3; ++s)
            QTest::addRow("%s_%d", b, s) << QStringLiteral("%1_%2").arg(QLatin1String(b)).arg(s) << "bmp"
                                         << QSize(65, 60);
    // Width and height of one state; the loop below uses the same size for all three, so a button
    // does not change size when it is hovered or pressed.
    const std::pair<const char*, QSize> others[] = {{"B_sc", {199, 36}}, {"b_serch", {106, 27}}, {"b_shop", {73, 23}},
                                                    {"xin", {42, 19}},   {"jia", {46, 19}},      {"xiao", {42, 19}},
                                                    {"fan", {46, 19}}};
    for (const auto& [b, size] : others)
        for (int s = 1; s <= 3; ++s)
            QTest::addRow("%s_%d", b, s) << QStringLiteral("%1_%2").arg(QLatin1String(b)).arg(s) << "bmp" << size;
    for (const char* r : {"2", "2_1", "2_2", "3", "3_1", "3_2", "4", "4_1", "4_2"})
        QTest::addRow("row %s", r) << QString::fromLatin1(r) << "bmp" << QSize(58, 22);
    QTest::newRow("toolbar") << "img_clienttop"
                             << "bmp" << QSize(900, 66);
    QTest::newRow("list strip") << "t_top"
                                << "bmp" << QSize(700, 25);
    QTest::newRow("selected row") << "treedown"
                                  << "bmp" << QSize(700, 84);
    QTest::newRow("category heading") << "shopclass"
                                      << "jpg" << QSize(203, 24);
    QTest::newRow("placeholder") << "loadimg"
                                 << "jpg" << QSize(80, 80);
    QTest::newRow("parent mark") << "class_1"
                                 << "png" << QSize(9, 9);
    QTest::newRow("loading") << "load"
                             << "gif" << QSize(197, 47);
    // Levels come in groups of five, and each level within a group adds one symbol 16 pixels wide.
    // Level 5 is 80 pixels wide, level 6 starts again at 16, and level 7 is 32.
    for (int level = 1; level <= 20; ++level)
        QTest::addRow("credit %d", level) << QString::number(level) << "gif" << QSize(16 * ((level - 1) % 5 + 1), 16);
}

void TestAppFolder::picturesDecode()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    // Each row is checked in both folders, so every picture goes through AES and through the older
    // PKWARE encryption.
    for (const auto& [dir, password] :
         {std::pair{QStringLiteral("a"), siteA.archivePassword}, std::pair{QStringLiteral("b"), m_passwordB}}) {
        ZipFile zip(folder(dir + QStringLiteral("/data/skin.isn")), password.toLatin1());
        QImage picture;
        bool ok = false;
        // The kind decides which loader runs, and so which picture format the entry has to be in.
        // Anything that is not bmp, jpg or png is taken as a GIF, of which the first frame is
        // measured.
        if (kind == u"bmp")
            ok = zip.loadBitmap(name, picture);
        else if (kind == u"jpg")
            ok = zip.loadJpeg(name, picture);
        else if (kind == u"png")
            ok = zip.loadPng(name, picture);
        else {
            GifPicture gif;
            ok = zip.loadGif(name, gif);
            picture = gif.firstFrame;
        }
        QVERIFY2(ok, qPrintable(dir + u' ' + name));
        QCOMPARE(picture.size(), size);
    }
}

void TestAppFolder::buttonStatesDiffer()
{
    ZipFile zip(folder(QStringLiteral("a/data/skin.isn")), siteA.archivePasswordBytes());
    // A flat list in which every three names are one button, in the order normal, hovered,
    // pressed. The loop below steps by three and depends on that order.
    QStringList bases;
    for (const char* b : {"xin", "jia", "xiao", "fan", "B_sc", "b_serch", "b_shop", "xb_vz", "xb_nan", "xb_huan",
                          "xb_game", "xb_exit", "xb_help", "xb_pagehome", "xb_jx"})
        bases << QStringLiteral("%1_1").arg(QLatin1String(b)) << QStringLiteral("%1_2").arg(QLatin1String(b))
              << QStringLiteral("%1_3").arg(QLatin1String(b));
    // These buttons number their states differently: the normal one has no suffix, and "_1" and
    // "_2" are hovered and pressed. The loop above cannot build such names.
    bases << QStringLiteral("2") << QStringLiteral("2_1") << QStringLiteral("2_2") << QStringLiteral("3")
          << QStringLiteral("3_1") << QStringLiteral("3_2") << QStringLiteral("4") << QStringLiteral("4_1")
          << QStringLiteral("4_2");
    // 54 names, so 18 buttons. All three pairs of states are compared, since two unequal
    // neighbours would still allow the first and last to be the same.
    for (qsizetype i = 0; i < bases.size(); i += 3) {
        QImage normal, hovered, pressed;
        QVERIFY(zip.loadBitmap(bases[i], normal) && zip.loadBitmap(bases[i + 1], hovered) &&
                zip.loadBitmap(bases[i + 2], pressed));
        QVERIFY2(normal != hovered && hovered != pressed && normal != pressed, qPrintable(bases[i]));
        // A caption or icon is drawn: some row holds far more than a vertical gradient's one colour.
        qsizetype most = 0;
        // Counts the different colours in each row and keeps the highest count. One rich row is
        // enough, as a caption does not fill the whole height.
        for (int y = 0; y < normal.height(); ++y) {
            QSet<QRgb> colours;
            for (int x = 0; x < normal.width(); ++x)
                colours.insert(normal.pixel(x, y));
            most = std::max(most, colours.size());
        }
        // At least 7 colours in the richest row.
        QVERIFY2(most > 6, qPrintable(bases[i]));
    }
    // The same three buttons differ from one another by their captions and icons.
    QImage women, men;
    QVERIFY(zip.loadBitmap(QStringLiteral("xb_vz_1"), women) && zip.loadBitmap(QStringLiteral("xb_nan_1"), men));
    QVERIFY(women != men);
}

void TestAppFolder::creditPicturesAreTransparent()
{
    ZipFile zip(folder(QStringLiteral("a/data/skin.isn")), siteA.archivePasswordBytes());
    // The first picture of the group before; null until level 1 has been seen.
    QImage previousKind;
    for (int level = 1; level <= 20; ++level) {
        GifPicture gif;
        QVERIFY(zip.loadGif(QString::number(level), gif));
        const QImage& p = gif.firstFrame;
        // The top left corner lies outside the symbol and must be fully transparent, so the
        // picture can sit on any background.
        QVERIFY2(p.hasAlphaChannel() && qAlpha(p.pixel(0, 0)) == 0, qPrintable(QString::number(level)));
        // Valid for each level, because even the narrowest picture is 16 by 16 pixels.
        QCOMPARE(qAlpha(p.pixel(8, 9)), 255); // the middle of the first symbol
        // True for levels 1, 6, 11 and 16, the first of each group of five. The same pixel of one
        // symbol is compared with that of the group before, so neighbouring groups must differ in
        // colour there.
        if (level % 5 == 1) {
            // Hearts, diamonds, crowns and golden crowns look different.
            if (!previousKind.isNull())
                QVERIFY(p.pixel(8, 9) != previousKind.pixel(8, 9));
            previousKind = p;
        }
    }
}

void TestAppFolder::loadingPictureIsAnimated()
{
    ZipFile zip(folder(QStringLiteral("a/data/skin.isn")), siteA.archivePasswordBytes());
    GifPicture gif;
    QVERIFY(zip.loadGif(QStringLiteral("load"), gif));
    // The buffer reads straight from gif.data without a copy, so gif has to outlive the reader.
    QBuffer buffer(&gif.data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "gif");
    QVERIFY(reader.supportsAnimation());
    // A single frame would decode just as well, but it would not be an animation.
    QVERIFY2(reader.imageCount() > 1, qPrintable(QString::number(reader.imageCount())));
    QCOMPARE(reader.loopCount(), -1); // for ever
    QList<QImage> frames;
    QImage frame;
    // read() returns false at the end and also on a damaged frame; the count compared after the
    // loop tells the two apart.
    while (reader.read(&frame)) {
        QCOMPARE(frame.size(), QSize(197, 47));
        QVERIFY(reader.nextImageDelay() > 0);
        // One common format for all frames, so that the comparison below is about pixels only.
        frames << frame.convertToFormat(QImage::Format_RGB32);
    }
    QCOMPARE(frames.size(), reader.imageCount());
    // The first frame is compared with the one halfway through, where the movement should have got
    // well away from its start. The list cannot be empty, given the two checks of the frame count
    // above.
    QVERIFY(frames.first() != frames.at(frames.size() / 2));
}

void TestAppFolder::storedSettingsDecode_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("appKey");
    // The default secret is not known beforehand, so this column holds a regular expression. The
    // anchors make it cover the whole value.
    QTest::addColumn<QString>("appSecret"); // a pattern
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("keyword");
    // The values passed to the tool for folder "a" in initTestCase.
    QTest::newRow("given") << "a"
                           << "127.0.0.1:18080"
                           << "21000042"
                           << "^0123456789abcdef0123456789abcdef$"
                           << "淘客小店"
                           << "\u3000Tessaly淘宝购物平台 - 测试" // an ideographic space is text, not a blank
                           << "碎花 连衣裙";
    // What the tool fills in when no option names a value. The secret only has to look right: 32
    // lower-case hexadecimal digits.
    QTest::newRow("defaults") << "b"
                              << "127.0.0.1:8080"
                              << "12000001"
                              << "^[0-9a-f]{32}$"
                              << "tessaly_demo"
                              << "Tessaly淘宝购物平台 - 本地演示"
                              << "连衣裙";
}

// Reads config.ini as the program would, first as raw bytes for its form and then through the INI
// reader for its values. Caption and KeyWord are stored as plain text; the other seven values are
// enciphered and in Base64.
void TestAppFolder::storedSettingsDecode()
{
    QFETCH(QString, dir);
    QFETCH(QString, host);
    QFETCH(QString, appKey);
    QFETCH(QString, appSecret);
    QFETCH(QString, nick);
    QFETCH(QString, caption);
    QFETCH(QString, keyword);
    const SiteSettings site = SiteSettings::load(folder(dir + u'/'));
    ZipFile zip(folder(dir + QStringLiteral("/data/skin.isn")), site.archivePasswordBytes());
    QByteArray raw;
    QVERIFY(zip.extractBytes(QStringLiteral("config.ini"), raw));
    // The section header has to be the very first thing in the file, with a Windows line end after
    // it.
    QVERIFY(raw.startsWith("[config]\r\n"));
    // Searched in the raw bytes, before any decoding, to prove that the file is GBK and that the
    // keyword is not enciphered.
    QVERIFY(raw.contains(toGbk(u"KeyWord=" + keyword + u"\r\n")));
    const IniText ini(fromGbk(raw));
    const QString sec = QStringLiteral("config");
    // Presence is checked apart from the values, so that a missing key is named in the failure
    // instead of appearing as an empty value.
    for (const char* key :
         {"App_Key", "App_Secret", "NickName", "TaoNvUrl", "TaoNZUrl", "TaoHGUrl", "Caption", "TaoXJUrl", "KeyWord"})
        QVERIFY2(ini.hasKey(sec, QLatin1String(key)), key);
    QCOMPARE(ini.readString(sec, QStringLiteral("Caption")), caption);
    QCOMPARE(ini.readString(sec, QStringLiteral("KeyWord")), keyword);

    // From the stored text to readable text: Base64 and cipher with the folder's key, then GBK.
    const auto decoded = [&](const char* key) {
        return fromGbk(tessaly::decodeStoredBytes(ini.readString(sec, QLatin1String(key)).toLatin1(), site.cipherKey));
    };
    QCOMPARE(decoded("App_Key"), appKey);
    QVERIFY(QRegularExpression(appSecret).match(decoded("App_Secret")).hasMatch());
    QCOMPARE(decoded("NickName"), nick);
    QCOMPARE(decoded("TaoNvUrl"), u"http://" + host + u"/channel/nvzhuang");
    QCOMPARE(decoded("TaoNZUrl"), u"http://" + host + u"/channel/nanzhuang");
    QCOMPARE(decoded("TaoHGUrl"), u"http://" + host + u"/channel/huangguan");
    // ^Tag^ is a placeholder and has to survive the encoding unchanged.
    QCOMPARE(decoded("TaoXJUrl"), u"http://" + host + u"/similar?q=^Tag^");
    // Under another key the values are not readable.
    const QByteArray wrongKey(16, '\x5A');
    // With another key the decoder may notice that the result makes no sense and throw, or return
    // other bytes. Both are fine, so the exception is swallowed; only the right plain text would
    // fail the test.
    try {
        QVERIFY(tessaly::decodeStoredBytes(ini.readString(sec, QStringLiteral("TaoNvUrl")).toLatin1(), wrongKey) !=
                toGbk(u"http://" + host + u"/channel/nvzhuang"));
    } catch (const TessalyError&) {
    }
}

void TestAppFolder::siteSettings()
{
    QCOMPARE(siteA.gatewayHost, QStringLiteral("127.0.0.1:18080"));
    // 16 bytes of key, the same length as the 32 hexadecimal digits that --cipher-key takes.
    QCOMPARE(siteA.cipherKey.size(), 16);
    QCOMPARE(siteA.archivePassword.size(), 19);
    // No option names these pages; their addresses are built on the gateway that folder "a" was
    // given.
    QCOMPARE(siteA.helpPageUrl, QStringLiteral("http://127.0.0.1:18080/help/news.asp?/1316.html"));
    QCOMPARE(siteA.selectionsPageUrl, QStringLiteral("http://127.0.0.1:18080/help/news.asp?/1308.html"));
    QCOMPARE(siteA.cashBackToolUrl, QStringLiteral("http://127.0.0.1:18080/cashback/"));
    QCOMPARE(siteA.game3366Url, QStringLiteral("http://127.0.0.1:18080/games/3366/"));
    QCOMPARE(siteA.game4399Url, QStringLiteral("http://127.0.0.1:18080/games/4399/"));
    QCOMPARE(siteA.game7k7kUrl, QStringLiteral("http://127.0.0.1:18080/games/7k7k/"));
    // The digits given on the command line must arrive as the bytes they stand for, and the
    // password unchanged.
    QCOMPARE(m_siteB.cipherKey, QByteArray::fromHex(m_keyB.toLatin1()));
    QCOMPARE(m_siteB.archivePassword, m_passwordB);
    QCOMPARE(m_siteB.gatewayHost, QStringLiteral("127.0.0.1:8080"));
    // A fresh folder gets its own key and password.
    const CliRun c = cli({QStringLiteral("make-app-folder"), folder(QStringLiteral("c"))});
    QVERIFY2(c.code == 0, c.err.constData());
    const SiteSettings siteC = SiteSettings::load(folder(QStringLiteral("c/")));
    // Neither may be a constant of the tool: two folders made without these options must differ in
    // both.
    QVERIFY(siteC.cipherKey != siteA.cipherKey);
    QVERIFY(siteC.archivePassword != siteA.archivePassword);
    // Only the finished files are left, not the local config.ini the program writes itself.
    QCOMPARE(QDir(folder(QStringLiteral("c/data"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("categories.txt"), QStringLiteral("data.db"), QStringLiteral("site.ini"),
                          QStringLiteral("skin.isn")}));
    QVERIFY(!QFile::exists(folder(QStringLiteral("c/config.ini"))));
}

void TestAppFolder::gatewaySchemeAndBundle_data()
{
    // Options added after "make-app-folder DIR".
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("origin"); // scheme://host of the REST address and the built-in pages
    QTest::addColumn<QString>("caFile");
    // Searched as one block, so the lines of a row have to stand in site.ini directly one after
    // another and in this order.
    QTest::addColumn<QByteArray>("iniLines"); // lines site.ini must hold
    QTest::newRow("host and port: plain HTTP")
        << QStringList{"--gateway", "127.0.0.1:18080"} << QStringLiteral("http://127.0.0.1:18080") << QString()
        << QByteArray("GatewayHost=127.0.0.1:18080\nGatewayScheme=http\n");
    // The scheme moves into a line of its own, and GatewayHost keeps only host and port.
    QTest::newRow("http:// given") << QStringList{"--gateway", "http://localhost:9"}
                                   << QStringLiteral("http://localhost:9") << QString()
                                   << QByteArray("GatewayHost=localhost:9\nGatewayScheme=http\n");
    QTest::newRow("https with a bundle")
        << QStringList{"--gateway", "https://localhost:8443", "--ca-file", "data/ca.pem"}
        << QStringLiteral("https://localhost:8443") << QStringLiteral("data/ca.pem")
        << QByteArray("GatewayHost=localhost:8443\nGatewayScheme=https\nCaFile=data/ca.pem\n");
    // The scheme is accepted in any case and stored in lower case. No port is added, neither in
    // the file nor in the addresses.
    QTest::newRow("https without a port")
        << QStringList{"--gateway", "HTTPS://gw.example"} << QStringLiteral("https://gw.example") << QString()
        << QByteArray("GatewayHost=gw.example\nGatewayScheme=https\n");
    // The block begins at GatewayScheme here; the host is covered by the address the test
    // compares.
    QTest::newRow("today's affiliate dialect")
        << QStringList{"--gateway",   "https://gw.example", "--api",         "tbk",
                       "--adzone-id", "109876543",          "--sign-method", "hmac-sha256"}
        << QStringLiteral("https://gw.example") << QString()
        << QByteArray("GatewayScheme=https\nPlatformApi=tbk\nAdzoneId=109876543\nSignMethod=hmac-sha256\n");
    QTest::newRow("HMAC-MD5 signing") << QStringList{"--gateway",     "http://127.0.0.1:8080",
                                                     "--api",         "tbk",
                                                     "--adzone-id",   "7",
                                                     "--sign-method", "hmac"}
                                      << QStringLiteral("http://127.0.0.1:8080") << QString()
                                      << QByteArray("PlatformApi=tbk\nAdzoneId=7\nSignMethod=hmac\n");
    // Without a gateway named, today's dialect goes to the platform's own router over HTTPS, the
    // classic one to a local gateway.
    QTest::newRow("today's affiliate dialect, no gateway named")
        << QStringList{"--api", "tbk", "--adzone-id", "109876543"} << QStringLiteral("https://eco.taobao.com")
        << QString() << QByteArray("GatewayHost=eco.taobao.com\nGatewayScheme=https\nPlatformApi=tbk\n");
    QTest::newRow("classic dialect, no gateway named")
        << QStringList{"--api", "classic"} << QStringLiteral("http://127.0.0.1:8080") << QString()
        << QByteArray("GatewayHost=127.0.0.1:8080\nGatewayScheme=http\n");
}

void TestAppFolder::dialectOptionsAreChecked_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("tbk without an ad zone") << QStringList{"--api", "tbk"} << QStringLiteral("--adzone-id");
    // Only the number of the ad zone itself is accepted, as in the rows of the test above, not the
    // longer identifier with its underscores.
    QTest::newRow("a whole PID") << QStringList{"--api", "tbk", "--adzone-id", "mm_1_2_3"}
                                 << QStringLiteral("--adzone-id");
    QTest::newRow("unknown dialect") << QStringList{"--api", "soap"} << QStringLiteral("--api must be classic or tbk");
    QTest::newRow("unknown signing") << QStringList{"--api", "tbk", "--adzone-id", "3", "--sign-method", "sha1"}
                                     << QStringLiteral("--sign-method must be md5, hmac or hmac-sha256");
}

void TestAppFolder::dialectOptionsAreChecked()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The target folder already exists and is empty, so the missing site.ini below shows that the
    // options are checked before anything is written.
    const CliRun run = cli(QStringList{QStringLiteral("make-app-folder"), dir.path()} + args);
    QCOMPARE(run.code, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("data/site.ini")))); // nothing half made
}

void TestAppFolder::gatewaySchemeAndBundle()
{
    QFETCH(QStringList, args);
    QFETCH(QString, origin);
    QFETCH(QString, caFile);
    QFETCH(QByteArray, iniLines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The bundle is checked when the folder is opened, not when it is made; it is there for the load.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
    // An empty file is enough here: the load needs it in place and no connection is made.
    QFile bundle(dir.filePath(QStringLiteral("data/ca.pem")));
    QVERIFY(bundle.open(QIODevice::WriteOnly));
    bundle.close();
    const CliRun run = cli(QStringList{QStringLiteral("make-app-folder"), dir.path()} + args);
    QVERIFY2(run.code == 0, run.err.constData());
    QFile ini(dir.filePath(QStringLiteral("data/site.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    QVERIFY2(text.contains(iniLines), text.constData());
    const SiteSettings site = SiteSettings::load(dir.path() + u'/');
    // Loading the folder again checks more than the text of site.ini does: the REST address and
    // the page addresses must both come out with the chosen scheme and host.
    QCOMPARE(site.gatewayBaseUrl(), origin + QStringLiteral("/router/rest?"));
    QCOMPARE(site.helpPageUrl, origin + QStringLiteral("/help/news.asp?/1316.html"));
    QCOMPARE(site.caFile, caFile);
}

void TestAppFolder::favouritesTable()
{
    // A named connection, so it does not touch Qt's default one.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("favs"));
    db.setDatabaseName(folder(QStringLiteral("b/data/data.db")));
    QVERIFY(db.open());
    {
        // The queries live in this block because they have to be gone before the connection is
        // removed.
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA table_info(info)")));
        QStringList columns, types;
        while (q.next()) {
            columns << q.value(1).toString();
            types << q.value(2).toString();
        }
        // The first version's thirteen, then the columns added since, at the end.
        QCOMPARE(columns, (QStringList{"fid", "fTitle", "fNick", "fClick", "fShopClick", "fPrice", "fYongjin",
                                       "fPicUrl", "fFanxian", "fXiaoCount", "fCredit", "fAddress", "fVolume", "fTmall",
                                       "fPriceBefore", "fCoupon", "fCouponAmount"}));
        QCOMPARE(types, (QStringList{"TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "INTEGER",
                                     "INTEGER", "TEXT", "INTEGER", "INTEGER", "TEXT", "TEXT", "TEXT"}));
        // The statement the favourites share creates the first thirteen.
        QSqlQuery sql(db);
        QVERIFY(sql.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'info'")) && sql.next());
        // SQLite keeps the text of CREATE TABLE and puts a column added later in front of the
        // closing parenthesis. The last character of the shared statement is therefore left out,
        // and what remains must be the beginning of the stored text.
        QVERIFY2(sql.value(0).toString().startsWith(QString::fromLatin1(kFavoritesTableSql).chopped(1)),
                 qPrintable(sql.value(0).toString()));
    }
    db.close();
    // db is still a handle on the connection; emptying it lets removeDatabase() drop the
    // connection without a warning that it is in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("favs"));
}

void TestAppFolder::secondRunKeepsFolderSecrets()
{
    const QString dir = folder(QStringLiteral("again"));
    QVERIFY(cli({QStringLiteral("make-app-folder"), dir}).code == 0);
    // The key and password the tool chose in the first run, which the second run must not replace.
    const SiteSettings first = SiteSettings::load(dir + u'/');
    {
        // Adds a favourite between the two runs, as a user would, to see that it survives. The
        // block ends the life of db and q before the connection is removed, and the same name can
        // be used again below.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("again"));
        db.setDatabaseName(dir + QStringLiteral("/data/data.db"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO info (fid, fTitle) VALUES (?, ?)")));
        q.addBindValue(QStringLiteral("123456"));
        q.addBindValue(QStringLiteral("收藏的连衣裙"));
        QVERIFY(q.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("again"));

    // Both options change what is written, so site.ini and the archive have to be made anew while
    // the key, the password and the favourites stay.
    const CliRun second =
        cli({QStringLiteral("make-app-folder"), dir, QStringLiteral("--gateway"), QStringLiteral("localhost:9999"),
             QStringLiteral("--encryption"), QStringLiteral("pkware")});
    QVERIFY2(second.code == 0, second.err.constData());
    QVERIFY(second.out.contains("kept "));
    const SiteSettings after = SiteSettings::load(dir + u'/');
    QCOMPARE(after.cipherKey, first.cipherKey);
    QCOMPARE(after.archivePassword, first.archivePassword);
    QCOMPARE(after.gatewayHost, QStringLiteral("localhost:9999"));
    QCOMPARE(after.helpPageUrl, QStringLiteral("http://localhost:9999/help/news.asp?/1316.html"));
    // The archive with its new encryption must open with the old password.
    ZipFile zip(dir + QStringLiteral("/data/skin.isn"), after.archivePasswordBytes());
    QByteArray config;
    QVERIFY(zip.extractBytes(QStringLiteral("config.ini"), config));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("again"));
        db.setDatabaseName(dir + QStringLiteral("/data/data.db"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT fid, fTitle FROM info")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("123456"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("收藏的连衣裙"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("again"));
}

void TestAppFolder::storedRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("keyword") << QStringLiteral("连衣裙");
    QTest::newRow("caption") << QStringLiteral("Tessaly淘宝购物平台 - 本地演示");
    // No text at all still gives one cipher block, which holds the count.
    QTest::newRow("empty") << QString();
    // Fills a block exactly; the count still needs a block of its own, so 16 bytes are stored.
    QTest::newRow("eight bytes") << QStringLiteral("12345678");
    QTest::newRow("template") << QStringLiteral("http://127.0.0.1:18080/similar?q=^Tag^");
}

void TestAppFolder::storedRoundTrip()
{
    QFETCH(QString, text);
    const CliRun enc = cli({QStringLiteral("stored"), QStringLiteral("encode"), text, QStringLiteral("--key"), m_keyB});
    QVERIFY2(enc.code == 0, enc.err.constData());
    // Removes the line end the tool prints after the value; Base64 has no blanks of its own to
    // lose.
    const QByteArray stored = enc.out.trimmed();
    const QByteArray gbk = toGbk(text);
    // Whole 8-byte blocks plus the count block, in Base64.
    const qsizetype cipherBytes = (gbk.size() / 8 + 1) * 8;
    // Base64 turns every 3 bytes begun into 4 characters. The three characters of "连衣裙" are 6
    // bytes in GBK, giving 8 cipher bytes and 12 characters; "12345678" gives 16 bytes and 24
    // characters.
    QCOMPARE(stored.size(), (cipherBytes + 2) / 3 * 4);
    // Any implementation of the cipher reads it back: here the program's own, in this process.
    QCOMPARE(tessaly::decodeStoredBytes(stored, QByteArray::fromHex(m_keyB.toLatin1())), gbk);

    const CliRun dec = cli({QStringLiteral("stored"), QStringLiteral("decode"), QString::fromLatin1(stored),
                            QStringLiteral("--key"), m_keyB});
    QVERIFY2(dec.code == 0, dec.err.constData());
    // The tool prints the text as UTF-8, although it was enciphered as GBK.
    QCOMPARE(QString::fromUtf8(dec.out), text + u'\n');
    const CliRun hex = cli({QStringLiteral("stored"), QStringLiteral("decode"), QString::fromLatin1(stored),
                            QStringLiteral("--key"), m_keyB, QStringLiteral("--hex")});
    QCOMPARE(hex.code, 0);
    // With --hex the deciphered bytes are printed as they are, so this shows the GBK form without
    // any conversion.
    QCOMPARE(hex.out, gbk.toHex() + '\n');
}

void TestAppFolder::storedUsesAppFolderKey()
{
    const QString text = QStringLiteral("淘客小店");
    // No --key here: --app-dir, which stands before the command, names the folder whose site.ini
    // supplies it.
    const CliRun enc = cli({QStringLiteral("--app-dir"), folder(QStringLiteral("a")), QStringLiteral("stored"),
                            QStringLiteral("encode"), text});
    QVERIFY2(enc.code == 0, enc.err.constData());
    QCOMPARE(tessaly::decodeStoredBytes(enc.out.trimmed(), siteA.cipherKey), toGbk(text));
    // The same key written out as an option must read the value back, so both ways of naming a key
    // lead to the same cipher.
    const CliRun dec = cli({QStringLiteral("stored"), QStringLiteral("decode"), QString::fromLatin1(enc.out.trimmed()),
                            QStringLiteral("--key"), QString::fromLatin1(siteA.cipherKey.toHex())});
    QCOMPARE(QString::fromUtf8(dec.out), text + u'\n');
}

void TestAppFolder::archiveCatGivesExactBytes_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("entry");
    // True passes the password with --password; false leaves the tool to take it from the folder
    // named by --app-dir.
    QTest::addColumn<bool>("passwordOption");
    QTest::newRow("settings, folder password") << "a"
                                               << "config.ini" << false;
    QTest::newRow("bitmap, folder password") << "a"
                                             << "xb_vz_2.bmp" << false;
    QTest::newRow("gif, pkware, given password") << "b"
                                                 << "load.gif" << true;
    QTest::newRow("png, pkware, given password") << "b"
                                                 << "class_1.png" << true;
}

void TestAppFolder::archiveCatGivesExactBytes()
{
    QFETCH(QString, dir);
    QFETCH(QString, entry);
    QFETCH(bool, passwordOption);
    const SiteSettings site = SiteSettings::load(folder(dir + u'/'));
    const QString archive = folder(dir + QStringLiteral("/data/skin.isn"));
    QStringList args{QStringLiteral("archive"), QStringLiteral("cat"), archive, entry};
    if (passwordOption)
        args << QStringLiteral("--password") << site.archivePassword;
    else
        args = QStringList{QStringLiteral("--app-dir"), folder(dir)} + args; // the folder's own password
    // The entry goes to standard output as it is. For the pictures that is binary data, in which a
    // changed line end or a conversion of characters would show.
    const CliRun r = cli(args);
    QVERIFY2(r.code == 0, r.err.constData());
    ZipFile zip(archive, site.archivePasswordBytes());
    QByteArray expected;
    QVERIFY(zip.extractBytes(entry, expected));
    // Sizes are compared first because a wrong number says more in a failure message than a dump
    // of binary data.
    QCOMPARE(r.out.size(), expected.size());
    QVERIFY(r.out == expected);
}

// The folder's key, archive password and enciphered account are its owner's alone, under the usual
// mask that leaves a file made without a mode of its own readable by everyone: the folders the tool
// makes rwx------, its files rw-------, also where an earlier version left them open.
// The top-level categories are the folder's from its first run on: a user's edits are never written
// over, and a list the user removed is written anew.
void TestAppFolder::topLevelCategoriesAreWrittenOnce()
{
    const QString dir = folder(QStringLiteral("categories"));
    const QString path = dir + QStringLiteral("/data/categories.txt");
    const CliRun first = cli({QStringLiteral("make-app-folder"), dir});
    QVERIFY2(first.code == 0, first.err.constData());
    // The whole line is compared, with the path in the encoding of file names, so the report names
    // exactly the file written.
    QVERIFY2(first.out.contains(QByteArray("wrote " + QFile::encodeName(path) + '\n')), first.out.constData());
    QString problem;
    // The program's own reader checks the format; an empty problem means it had nothing to
    // complain about.
    const QList<Category> shipped = readFallbackCategories(path, &problem);
    QCOMPARE(problem, QString());
    // A range and not an exact number, so that the list can grow a little without a change here.
    QVERIFY2(shipped.size() >= 20 && shipped.size() <= 60, qPrintable(QString::number(shipped.size())));
    QStringList shown;
    // Joins number and name, so a known category is found only if both are right.
    for (const Category& c : shipped)
        shown << c.cid + u'=' + c.name;
    for (const char* known : {"16=女装/女士精品", "30=男装", "50006843=女鞋", "1625=女士内衣/男士内衣/家居服",
                              "50010404=服饰配件/皮带/帽子/围巾", "50008165=童装/婴儿装/亲子装"})
        QVERIFY2(shown.contains(QString::fromUtf8(known)), known);

    // A comment line and one entry, number and name separated by a tab. It is far shorter than the
    // list the tool writes, so overwriting or merging would show at once.
    const QByteArray edited = "# mine\n16\t只看女装\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(edited) == edited.size());
    }
    // The other gateway gives the run a reason to rewrite site.ini; the list must stay as it is
    // all the same.
    const CliRun second =
        cli({QStringLiteral("make-app-folder"), dir, QStringLiteral("--gateway"), QStringLiteral("localhost:9999")});
    QVERIFY2(second.code == 0, second.err.constData());
    QVERIFY2(second.out.contains(QByteArray("kept " + QFile::encodeName(path) + '\n')), second.out.constData());
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Byte for byte, including the user's comment line.
    QCOMPARE(kept.readAll(), edited);
    kept.close();

    QVERIFY(QFile::remove(path));
    const CliRun third = cli({QStringLiteral("make-app-folder"), dir});
    QVERIFY2(third.code == 0, third.err.constData());
    // The number of entries is enough to tell the full list from the single edited entry.
    QCOMPARE(readFallbackCategories(path).size(), shipped.size());
}

void TestAppFolder::secretsAreTheOwners()
{
    // Child processes inherit the mask. With 022 a file made without care would get mode 0644, so
    // a result of 0600 has to come from the tool.
    const mode_t mask = ::umask(022);
    // Runs on every way out of the test, including the early return of a failed check, so later
    // tests get the mask they started with.
    const auto restoreMask = qScopeGuard([mask] { ::umask(mask); });
    // Neither level exists yet, so the tool has to make three folders, "private", "app" and
    // "data", and each of them is checked.
    const QString top = folder(QStringLiteral("private"));
    const QString dir = top + QStringLiteral("/app");
    const CliRun first = cli({QStringLiteral("make-app-folder"), dir});
    QVERIFY2(first.code == 0, first.err.constData());
    // The permission bits without the file type, or -1 for a path that does not exist, which then
    // fails the comparison instead of passing unnoticed.
    const auto modeOf = [](const QString& path) {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QStringList files{QStringLiteral("/data/site.ini"), QStringLiteral("/data/skin.isn"),
                            QStringLiteral("/data/data.db")};
    for (const QString& made : QStringList{top, dir, dir + QStringLiteral("/data")})
        QVERIFY2(modeOf(made) == 0700, qPrintable(QStringLiteral("%1: %2").arg(made).arg(modeOf(made), 0, 8)));
    for (const QString& file : files)
        QVERIFY2(modeOf(dir + file) == 0600,
                 qPrintable(QStringLiteral("%1: %2").arg(file).arg(modeOf(dir + file), 0, 8)));

    // Run again on a folder whose secrets are open to everyone: they are written anew for the owner.
    for (const QString& file : files)
        QVERIFY(QFile::setPermissions(dir + file,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const CliRun second = cli({QStringLiteral("make-app-folder"), dir});
    QVERIFY2(second.code == 0, second.err.constData());
    for (const QString& file : {QStringLiteral("/data/site.ini"), QStringLiteral("/data/skin.isn")})
        QVERIFY2(modeOf(dir + file) == 0600,
                 qPrintable(QStringLiteral("%1: %2").arg(file).arg(modeOf(dir + file), 0, 8)));
    // The files written beside the old ones and moved into place must not stay behind.
    QCOMPARE(QDir(dir + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("categories.txt"), QStringLiteral("data.db"), QStringLiteral("site.ini"),
                          QStringLiteral("skin.isn")}));
}

// The secret kept off the command line, where every user of the machine could read it: from a file,
// or one line of standard input. The line end is not part of it.
void TestAppFolder::secretFromAFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("standardInput");
    QTest::newRow("file") << QByteArray("5ecret-from-a-file\n") << false;
    QTest::newRow("file with CR LF") << QByteArray("5ecret-from-a-file\r\n") << false;
    QTest::newRow("file without a line end") << QByteArray("5ecret-from-a-file") << false;
    QTest::newRow("standard input") << QByteArray("5ecret-from-a-file\n") << true;
    // On standard input only the first line counts and the rest is ignored, while a file with a
    // second line is refused; errors_data has that case.
    QTest::newRow("standard input, the first line") << QByteArray("5ecret-from-a-file\nnot read\n") << true;
}

void TestAppFolder::secretFromAFile()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, standardInput);
    // The row's name makes a folder for each row, so no row finds the secret stored by another.
    const QString dir = folder(QStringLiteral("from-file-") + QString::fromLatin1(QTest::currentDataTag()));
    const QString secretFile = dir + QStringLiteral(".secret");
    if (!standardInput) {
        QFile f(secretFile);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
    }
    // "-" stands for standard input. For the file rows the tool gets an empty input, so it cannot
    // take the secret from there by mistake.
    const CliRun r = cli({QStringLiteral("make-app-folder"), dir, QStringLiteral("--app-secret-file"),
                          standardInput ? QStringLiteral("-") : secretFile},
                         standardInput ? text : QByteArray());
    QVERIFY2(r.code == 0, r.err.constData());
    // Reads the secret back out of the finished archive. A line end kept by mistake, CR or LF,
    // would make the comparison fail.
    QCOMPARE(storedAppSecret(dir), QStringLiteral("5ecret-from-a-file"));
}

void TestAppFolder::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // No test may create this folder: errors() checks after every row that it does not exist.
    const QString fresh = folder(QStringLiteral("never"));
    const QString archive = folder(QStringLiteral("a/data/skin.isn"));
    // A make-app-folder command for that folder, with the options of the row behind it.
    const auto make = [&](QStringList more) { return QStringList{QStringLiteral("make-app-folder"), fresh} + more; };
    QTest::newRow("encryption") << make({"--encryption", "rot13"}) << "--encryption must be aes256 or pkware";
    QTest::newRow("short key") << make({"--cipher-key", "1234"}) << "32 hexadecimal digits";
    QTest::newRow("empty password") << make({"--archive-password", ""}) << "must not be empty";
    QTest::newRow("blank in password") << make({"--archive-password", "two words"}) << "printable ASCII";
    // The emoji has no code in GBK, and a replacement character would quietly change the caption.
    QTest::newRow("not in GBK") << make({"--caption", QStringLiteral("购物 😀")}) << "code page GBK lacks";
    QTest::newRow("caption with blanks") << make({"--caption", " Tessaly "}) << "must not begin or end with blanks";
    QTest::newRow("two lines") << make({"--keyword", "a\nb"}) << "one line";
    QTest::newRow("gateway address") << make({"--gateway", "http://x/y"}) << "HOST or HOST:PORT";
    QTest::newRow("gateway scheme") << make({"--gateway", "ftp://x:21"}) << "HOST or HOST:PORT";
    QTest::newRow("unknown option") << make({"--bogus", "1"}) << "unexpected argument --bogus";
    QTest::newRow("no folder") << QStringList{"make-app-folder"} << "takes one folder";
    const QString twoLines = folder(QStringLiteral("secret-two-lines.txt"));
    QTest::newRow("secret twice") << make({"--app-secret", "0123456789abcdef", "--app-secret-file", twoLines})
                                  << "--app-secret or --app-secret-file, not both";
    QTest::newRow("secret file of two lines")
        << make({"--app-secret-file", twoLines}) << twoLines + " must hold the app secret alone, on one line";
    QTest::newRow("empty secret file") << make({"--app-secret-file", folder(QStringLiteral("secret-empty.txt"))})
                                       << "holds no app secret";
    // cli() closes the empty input at once, so the tool sees the end of input and not a wait for
    // typing.
    QTest::newRow("no secret on standard input")
        << make({"--app-secret-file", "-"}) << "standard input holds no app secret";
    QTest::newRow("no secret file") << make({"--app-secret-file", folder(QStringLiteral("none.txt"))})
                                    << "Cannot read the app secret from " + folder(QStringLiteral("none.txt"));
    QTest::newRow("secret with blanks") << make({"--app-secret-file", folder(QStringLiteral("secret-blank.txt"))})
                                        << "--app-secret-file must not begin or end with blanks";
    // Opening a FIFO without a writer blocks, so the tool has to look at the kind of file first.
    // If it did not, cli() would give up after its time limit and return -1.
    QTest::newRow("secret file that is a FIFO")
        << make({"--app-secret-file", folder(QStringLiteral("secret-fifo"))}) << "it is not a regular file";
    QTest::newRow("secret file that is a folder")
        << make({"--app-secret-file", folder(QStringLiteral("a"))}) << "it is not a regular file";
    // The folder with the oversized number from initTestCase. The command itself is harmless;
    // reading the settings for its key is what fails.
    QTest::newRow("time-out out of range")
        << QStringList{"--app-dir", folder(QStringLiteral("limits")), "stored", "encode", "x"}
        << "TotalTimeoutMs must be a whole number from 500 to 600000";
    // The password is wrong as well, but names can be read without one, so the missing entry is
    // what gets reported.
    QTest::newRow("missing entry") << QStringList{"archive", "cat", archive, "missing.bmp", "--password", "x"}
                                   << "No entry missing.bmp";
    QTest::newRow("wrong password") << QStringList{"archive", "cat", archive, "config.ini", "--password", "wrong"}
                                    << "wrong password";
    QTest::newRow("no archive") << QStringList{"archive", "list", folder(QStringLiteral("none.isn"))} << "No such file";
    QTest::newRow("no site.ini") << QStringList{"--app-dir", fresh, "archive", "cat", archive, "config.ini"}
                                 << "Cannot read the site settings";
    // 12 characters, a proper length for Base64, so the blank in the middle is what gets refused.
    QTest::newRow("bad base64") << QStringList{"stored", "decode", "AAAA AAAAAAA", "--key", m_keyB}
                                << "Invalid Base64 Character";
    // The empty text is valid Base64 but gives no bytes, and even an empty value has one block.
    QTest::newRow("short stored") << QStringList{"stored", "decode", "", "--key", m_keyB} << "Invalid file format";
    QTest::newRow("bad key") << QStringList{"stored", "encode", "x", "--key", "zz"} << "32 hexadecimal digits";
    QTest::newRow("stored without key") << QStringList{"--app-dir", fresh, "stored", "encode", "x"}
                                        << "Cannot read the site settings";
}

void TestAppFolder::errors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CliRun r = cli(args);
    // Exactly 1, the code of a reported error; a crash or a hang would give -1.
    QCOMPARE(r.code, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    // Messages belong on standard error, so a script that reads the output never takes one for a
    // result.
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFileInfo::exists(folder(QStringLiteral("never"))));
}

void TestAppFolder::brokenSiteSettingsLoseNothing()
{
    // A folder of its own, because its settings are ruined below.
    const QString dir = folder(QStringLiteral("broken"));
    QVERIFY(cli({QStringLiteral("make-app-folder"), dir}).code == 0);
    QFile archive(dir + QStringLiteral("/data/skin.isn"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QByteArray before = archive.readAll();
    archive.close();
    QFile site(dir + QStringLiteral("/data/site.ini"));
    QVERIFY(site.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The key is unreadable, while the archive still holds values enciphered with the old one.
    // Making a new key here would replace what the user could still rescue.
    site.write("[site]\nGatewayHost=127.0.0.1:8080\nCipherKey=not hex\nArchivePassword=x\n");
    site.close();

    const CliRun r = cli({QStringLiteral("make-app-folder"), dir});
    // The run has to stop with an error that names the bad key instead of starting afresh.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("CipherKey must be 32 hexadecimal digits"), r.err.constData());
    // The same QFile is opened again, which reads the file now at that path and so would also
    // notice a replaced archive.
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.readAll(), before);
    QCOMPARE(QDir(dir + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("categories.txt"), QStringLiteral("data.db"), QStringLiteral("site.ini"),
                          QStringLiteral("skin.isn")}));
}

// A new folder's site.ini lists the hosts it trusts for pictures and links, the marketplace's; a list
// the user edited stays when the folder is made again.
void TestAppFolder::trustedHostListsAreWrittenAndKept()
{
    const QString dir = folder(QStringLiteral("hosts"));
    QVERIFY(cli({QStringLiteral("make-app-folder"), dir}).code == 0);
    const QString path = dir + QStringLiteral("/data/site.ini");
    QFile site(path);
    QVERIFY(site.open(QIODevice::ReadOnly));
    QByteArray text = site.readAll();
    site.close();
    // The line ends on both sides make sure that the whole line matches, not just the beginning of
    // a longer list.
    QVERIFY2(text.contains("\nPictureHosts=*.alicdn.com, *.taobaocdn.com\n"), text.constData());
    QVERIFY2(text.contains("\nLinkHosts=*.taobao.com, *.tmall.com\n"), text.constData());

    // Only the link list is edited; the picture list stays at its default, so the second load
    // shows that each is kept for itself.
    text.replace("LinkHosts=*.taobao.com, *.tmall.com", "LinkHosts=links.example, *.shop.example");
    QVERIFY(site.open(QIODevice::WriteOnly | QIODevice::Truncate));
    site.write(text);
    site.close();
    QVERIFY(cli({QStringLiteral("make-app-folder"), dir}).code == 0);
    const SiteSettings again = SiteSettings::load(dir + u'/');
    // The line is split at its commas and the blanks around the names are dropped.
    QCOMPARE(again.linkHosts, (QStringList{QStringLiteral("links.example"), QStringLiteral("*.shop.example")}));
    QCOMPARE(again.pictureHosts, TrustedHosts::defaultPictureHosts());
}

// The archive's password and the stored values' key are in site.ini: make-app-folder killed while it
// replaces skin.isn and site.ini leaves a folder that the next start opens with both new files.
void TestAppFolder::interruptedChangeIsFinished_data()
{
    // Passed to the tool through an environment variable. With two files to move, 0, 1 and 2 cover
    // every point between the writing of the journal and its removal.
    QTest::addColumn<int>("killAfter"); // files moved into place when the tool is killed
    QTest::newRow("journal written, nothing moved") << 0;
    QTest::newRow("skin.isn moved, site.ini not") << 1;
    QTest::newRow("both moved, journal left") << 2;
}

void TestAppFolder::interruptedChangeIsFinished()
{
    QFETCH(int, killAfter);
    const QString dir = folder(QStringLiteral("interrupted-%1").arg(killAfter));
    // A known secret, given to both runs, so that it can be compared after its key has changed.
    const QString secret = QStringLiteral("00112233445566778899aabbccddeeff");
    const CliRun first = cli({QStringLiteral("make-app-folder"), dir, QStringLiteral("--app-secret"), secret});
    QVERIFY2(first.code == 0, first.err.constData());

    QProcess killed;
    // A copy of this process's environment with one variable added, set for this child alone; the
    // runs through cli() do not see it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALY_TEST_KILL_AFTER_RENAMES"), QString::number(killAfter));
    killed.setProcessEnvironment(env);
    killed.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"),
                 {QStringLiteral("make-app-folder"), dir, QStringLiteral("--app-secret"), secret,
                  QStringLiteral("--archive-password"), QStringLiteral("NewPassword-2024"),
                  QStringLiteral("--cipher-key"), m_keyB});
    QVERIFY(killed.waitForFinished(120000));
    // The tool has to die by a signal; a normal exit would mean that the test never reached the
    // point it is about.
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    // The journal is what tells the next start that a change was under way.
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/data/folder-change")));

    // The next start reads the archive with the password site.ini gives.
    const CliRun start = cli({QStringLiteral("--app-dir"), dir, QStringLiteral("archive"), QStringLiteral("cat"),
                              dir + QStringLiteral("/data/skin.isn"), QStringLiteral("config.ini")});
    // An ordinary read command on the folder is enough to finish the change; make-app-folder is
    // not needed for it.
    QVERIFY2(start.code == 0, start.err.constData());
    QVERIFY2(start.out.startsWith("[config]"), start.out.constData());
    const SiteSettings site = SiteSettings::load(dir + u'/');
    // The new values in all three rows: once the journal exists the change goes forward and is not
    // undone.
    QCOMPARE(site.archivePassword, QStringLiteral("NewPassword-2024"));
    QCOMPARE(QString::fromLatin1(site.cipherKey.toHex().toUpper()), m_keyB);
    // The last link of the chain: the new password opens the archive and the new key deciphers the
    // value in it.
    QCOMPARE(storedAppSecret(dir), secret);
    QCOMPARE(QDir(dir + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("categories.txt"), QStringLiteral("data.db"), QStringLiteral("site.ini"),
                          QStringLiteral("skin.isn")}));
}

// Killed before its journal was written, a run has changed nothing: the folder opens with its old
// files, and what that run wrote is removed.
void TestAppFolder::leftOversOfAChangeNeverMadeAreRemoved()
{
    const QString dir = folder(QStringLiteral("left-overs"));
    const CliRun first = cli({QStringLiteral("make-app-folder"), dir});
    QVERIFY2(first.code == 0, first.err.constData());
    // The secret the tool chose, as a sign that archive and settings are still the old pair.
    const QString before = storedAppSecret(dir);
    QVERIFY(!before.isEmpty());

    QProcess gone; // a process id no process has any more
    qint64 pid = 0;
    // processId() is 0 again once the process has ended, so the number is taken when it starts.
    connect(&gone, &QProcess::started, this, [&] { pid = gone.processId(); });
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForFinished());
    QVERIFY(pid > 0);
    // The ending of the tool's unfinished files, with the number of the process that wrote them.
    // The process is gone, so nobody can still be working on them.
    const QString suffix = QStringLiteral(".tmp-%1").arg(pid);
    for (const char* name : {"skin.isn", "site.ini"}) {
        QFile f(dir + QStringLiteral("/data/") + QLatin1String(name) + suffix);
        // Neither content would work in place of the real file, so taking one over instead of
        // removing it would make the next steps fail.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("[site]\nArchivePassword=not-the-one\n") > 0);
    }
    const CliRun start = cli({QStringLiteral("--app-dir"), dir, QStringLiteral("archive"), QStringLiteral("cat"),
                              dir + QStringLiteral("/data/skin.isn"), QStringLiteral("config.ini")});
    QVERIFY2(start.code == 0, start.err.constData());
    // The old secret can still be read, so neither file of the pair was replaced.
    QCOMPARE(storedAppSecret(dir), before);
    QCOMPARE(QDir(dir + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("categories.txt"), QStringLiteral("data.db"), QStringLiteral("site.ini"),
                          QStringLiteral("skin.isn")}));
}

// The tests need no window and no display: QImage and the picture readers work without a GUI
// application. The .moc file is included because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestAppFolder)
#include "tst_appfolder.moc"
