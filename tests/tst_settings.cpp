// The app folder as the program opens it: the INI rules, the site and archived settings, the local
// flag file, the cache folder and the skin's pictures.
#include "store/errors.h"
#include "store/fallbackcategories.h"
#include "store/inifile.h"
#include "store/trustedhosts.h"
#include "tests/appfixture.h"
#include "tests/errorof.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using tessaly::test::AppFixture;
using tessaly::test::errorOf;
using tessaly::test::pictureBytes;
using tessaly::test::solidPicture;

namespace {

// Reads the bytes as they are. Without QIODevice::Text no line end is translated, so a comparison
// with "\r\n" in a literal sees what is really on disk.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Replaces whatever the file held. The file is closed when the function returns, so the bytes are
// on disk before the program under test opens it. QVERIFY here leaves only this helper: the
// failure is recorded, but the calling test goes on to its next line.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Each private slot is a test that QtTest runs by itself, and a slot named with _data fills the
// rows for the test of the same name. The class has no fields: a test that needs an app folder
// builds its own AppFixture, usually filling it with writeAll() and then starting the program's
// objects with openApp(). Anything a test changes in the folder has to be changed before openApp()
// if it is to count at start.
class TestSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iniRules()
    {
        // One text mixes CR LF with LF, blanks around names and values, and the same key in two
        // sections. The line "  App_Key =  abc  " must be found as app_key with the value "abc".
        const IniText ini(QStringLiteral(
            "  ; comment = x\r\n[Config]\r\n  App_Key =  abc  \r\nkeyword=一二\n[other]\nApp_Key=zzz\n"));
        QCOMPARE(ini.readString(QStringLiteral("config"), QStringLiteral("app_key")), QStringLiteral("abc"));
        // Section and key are matched without regard to letter case, while the value comes back as
        // written.
        QCOMPARE(ini.readString(QStringLiteral("CONFIG"), QStringLiteral("KeyWord")), QStringLiteral("一二"));
        QCOMPARE(ini.readString(QStringLiteral("config"), QStringLiteral("; comment")), QString());
        // A key that is not there gives an empty string and no error. QCOMPARE treats a null and
        // an empty QString as equal, so callers are promised no difference between the two.
        QCOMPARE(ini.readString(QStringLiteral("config"), QStringLiteral("missing")), QString());
        // The second App_Key neither replaces the first nor is hidden by it: a lookup stays within
        // its section.
        QCOMPARE(ini.readString(QStringLiteral("other"), QStringLiteral("APP_KEY")), QStringLiteral("zzz"));
    }

    void iniTrimsBlanksAndControlsOnly_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("blanks and tabs") << QStringLiteral(" \t Caption \t=\t 标题 \t ") << QStringLiteral("caption")
                                         << QStringLiteral("标题");
        // Characters below the blank, such as 0x01 and 0x1F, are trimmed like blanks. 0x7F is not:
        // the value loses its trailing 0x02 and keeps the leading 0x7F.
        QTest::newRow("control characters") << QStringLiteral("\001Caption\x1f=\x7f标题\x02")
                                            << QStringLiteral("caption") << QStringLiteral("\x7f标题");
        // QString::trimmed() would take U+3000 away, since it counts as white space in Unicode.
        // The reader must therefore not use it for values.
        QTest::newRow("ideographic space kept") << QStringLiteral("KeyWord=\u3000连衣裙\u3000")
                                                << QStringLiteral("keyword") << QStringLiteral("\u3000连衣裙\u3000");
        QTest::newRow("no-break space kept") << QStringLiteral("Caption = \u00a0a\u00a0 ") << QStringLiteral("caption")
                                             << QStringLiteral("\u00a0a\u00a0");
        // The ideographic space belongs to the name, so the key is found only when asked for with
        // it. Letter case is still ignored for the rest of the name.
        QTest::newRow("a blank-led name is another key")
            << QStringLiteral("\u3000KeyWord=x") << QStringLiteral("\u3000keyword") << QStringLiteral("x");
    }
    void iniTrimsBlanksAndControlsOnly()
    {
        QFETCH(QString, line);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // The [config] header is led by a plain blank and must still open the section, or the
        // lookup below would find nothing. The line before it is led by an ideographic space,
        // which is not trimmed, and must not disturb what follows.
        const IniText ini(QStringLiteral("\u3000[x]\r\n [config]\r\n") + line + QStringLiteral("\r\n"));
        QCOMPARE(ini.readString(QStringLiteral("config"), key), value);
    }

    // The same trimming rule, checked along the whole way: from the fixture's config through the
    // written files to the settings the opened program hands out.
    void captionAndKeywordKeepTheirIdeographicSpaces()
    {
        AppFixture fx;
        fx.config[QStringLiteral("Caption")] = QStringLiteral("\u3000测试标题");
        fx.config[QStringLiteral("KeyWord")] = QStringLiteral("连衣裙\u3000");
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        QCOMPARE(fx.settings->captionText(), QStringLiteral("\u3000测试标题"));
        QCOMPARE(fx.settings->homeKeyword(), QStringLiteral("连衣裙\u3000"));
    }

    void firstRunWritesTheLocalFlagFile()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        // The word true is what a first run leaves, with CR LF line ends. It is not a number, so
        // it reads as off, which is why cacheEnabled() is false on the next line although the file
        // says true.
        QCOMPARE(readFile(fx.appPath + QStringLiteral("config.ini")), QByteArray("[config]\r\ndeltmp=true\r\n"));
        QCOMPARE(fx.settings->cacheEnabled(), false);
        QVERIFY(QFileInfo(fx.appPath + QStringLiteral("temp")).isDir());
        // The folder's path ends in a slash, so a file name can be appended to it directly.
        QCOMPARE(fx.settings->cacheFolder(), fx.appPath + QStringLiteral("temp/"));
    }

    // The top-level categories the app folder keeps for an account the platform refuses the category
    // query: what a user may write in the file, and what is skipped.
    void fallbackCategories_data()
    {
        QTest::addColumn<QByteArray>("file"); // null: no file at all
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("problem"); // empty: none is reported

        // QByteArray() is null and makes the test write no file at all, while QByteArray("") in
        // the next row is empty but not null and makes an empty file. Neither is reported as a
        // problem.
        QTest::newRow("no file") << QByteArray() << QStringList() << QString();
        QTest::newRow("empty file") << QByteArray("") << QStringList() << QString();
        // The id ends at the first tab or run of blanks, and the rest of the line is the name.
        // Blanks inside a name stay, as in "服饰配件 / 皮带", and the tab at its end goes. A comment may
        // be indented.
        QTest::newRow("tab or blanks, comments, blank lines, CRLF, BOM")
            << QByteArray("\xEF\xBB\xBF# top level\r\n16\t女装/女士精品\r\n\r\n   \n30   男装\r\n  # indented note\n"
                          "50010404 服饰配件 / 皮带\t\n")
            << QStringList{"16=女装/女士精品", "30=男装", "50010404=服饰配件 / 皮带"} << QString();
        // Six lines are refused here. The first three are reported one by one and the others only
        // counted, so that a file of the wrong kind does not make an endless message. 0 is refused
        // because it is the parent of the top level, and full-width digits because only ASCII
        // digits count. The good line after them is still listed.
        QTest::newRow("ids that are not decimal digits")
            << QByteArray("abc\tX\n12a Y\n-5 Z\n0 root\n000 zeros\n１６ 全角\n16 女装\n") << QStringList{"16=女装"}
            << QStringLiteral("line 1 skipped: \"abc\" is no category id; line 2 skipped: \"12a\" is no category "
                              "id; line 3 skipped: \"-5\" is no category id; 3 more lines skipped");
        // Nineteen digits are the longest id taken; the twentieth makes it no id at all.
        QTest::newRow("id lengths") << QByteArray("1234567890123456789 nineteen\n12345678901234567890 twenty\n")
                                    << QStringList{"1234567890123456789=nineteen"}
                                    << QStringLiteral("line 2 skipped: \"12345678901234567890\" is no category id");
        QTest::newRow("no name") << QByteArray("16\n30\t \t\n1625 内衣\n") << QStringList{"1625=内衣"}
                                 << QStringLiteral("line 1 skipped: category 16 has no name; line 2 skipped: "
                                                   "category 30 has no name");
        // The limit is inclusive: a name of 60 characters is listed and one of 61 is skipped, not
        // cut short.
        QTest::newRow("name lengths") << QByteArray("16 " + QByteArray(60, 'a') + "\n30 " + QByteArray(61, 'b') + "\n")
                                      << QStringList{QStringLiteral("16=") + QString(60, u'a')}
                                      << QStringLiteral("line 2 skipped: the name of category 30 is longer than 60 "
                                                        "characters");
        QTest::newRow("control in a name")
            << QByteArray("16 女\x1b[2J装\n30 男\t装\n1625 内衣\n") << QStringList{"1625=内衣"}
            << QStringLiteral("line 1 skipped: the name of category 16 holds a control character; line 2 "
                              "skipped: the name of category 30 holds a control character");
        // The first line for an id wins, and the later one does not rename it.
        QTest::newRow("an id given twice")
            << QByteArray("16 女装\n30 男装\n16 女装again\n") << QStringList{"16=女装", "30=男装"}
            << QStringLiteral("line 3 skipped: category 16 is listed before");
        // The encoding is judged line by line: a line of GBK bytes is skipped and the UTF-8 line
        // after it still counts.
        QTest::newRow("not UTF-8 (GBK)") << QByteArray("16 \xc4\xd0\xd7\xb0\n30 男装\n") << QStringList{"30=男装"}
                                         << QStringLiteral("line 1 skipped: not UTF-8 text");

        QByteArray many;
        QStringList first;
        // Makes five lines more than the limit, and keeps in first only those up to it. Counting
        // starts at 1 because 0 is refused as an id. Both %1 marks are filled by one arg(), so 3
        // gives "3=c3".
        for (int i = 1; i <= kMaxFallbackCategories + 5; ++i) {
            many += QByteArray::number(i) + " c" + QByteArray::number(i) + '\n';
            if (i <= kMaxFallbackCategories)
                first << QStringLiteral("%1=c%1").arg(i);
        }
        QTest::newRow("too many")
            << many << first << QStringLiteral("only the first %1 categories are listed").arg(kMaxFallbackCategories);
        // The padding alone is 300 * 1024 = 307200 bytes, above the limit of 256 * 1024 = 262144.
        // It is one long comment line, so nothing but the size is wrong, and yet the good first
        // line is not listed either: the file is refused as a whole.
        QTest::newRow("oversized file") << QByteArray("16 女装\n" + QByteArray(300 * 1024, '#')) << QStringList()
                                        << QStringLiteral("is larger than 256 KiB, too large for a list of categories");
    }
    void fallbackCategories()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, listed);
        QFETCH(QString, problem);
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        const QString path = fx.appPath + QStringLiteral("data/categories.txt");
        // Only a null array means no file. isEmpty() here would turn the "empty file" row into a
        // second "no file" row.
        if (!file.isNull())
            writeFile(path, file);
        fx.openApp();

        // Starts with text in it, so that a call without a problem has to clear the string and
        // cannot pass by leaving it alone.
        QString error = QStringLiteral("left over");
        const QList<Category> categories = fx.settings->fallbackCategories(&error);
        QStringList shown;
        for (const Category& c : categories) {
            // Folds id and name into one string, so that a single comparison covers the contents,
            // the order and the number of categories.
            shown << c.cid + u'=' + c.name;
            // Top-level, each listing its items: the tree asks no deeper.
            QCOMPARE(c.parentCid, QStringLiteral("0"));
            QCOMPARE(c.isParent, QStringLiteral("false"));
        }
        QCOMPARE(shown, listed);
        // A reported problem is led by the file's full path, which is known only at run time and
        // so is added here instead of in the rows.
        if (problem.isEmpty())
            QCOMPARE(error, QString());
        else
            QCOMPARE(error, path + QStringLiteral(": ") + problem);
    }

    // A list that cannot be read (here a folder in its place, which stops the superuser too) says why
    // and lists nothing; it is read anew at each call, so that a mended file counts.
    void unreadableFallbackCategories()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        const QString path = fx.appPath + QStringLiteral("data/categories.txt");
        QVERIFY(QDir().mkpath(path));
        fx.openApp();
        QString error;
        QVERIFY(fx.settings->fallbackCategories(&error).isEmpty());
        QVERIFY2(error.startsWith(path + QStringLiteral(": cannot be read: ")), qPrintable(error));
        QVERIFY(QDir().rmdir(path));
        writeFile(path, "16 女装\n");
        QCOMPARE(fx.settings->fallbackCategories(&error).size(), 1);
        // The string still held the message of the first call, so it must have been cleared by the
        // second.
        QCOMPARE(error, QString());
    }

    void archivedSettings()
    {
        AppFixture fx;
        // Key names in another letter case are still found.
        fx.config[QStringLiteral("caption")] = fx.config.take(QStringLiteral("Caption"));
        fx.config[QStringLiteral("TAONVURL")] = fx.config.take(QStringLiteral("TaoNvUrl"));
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        QCOMPARE(fx.settings->captionText(), QStringLiteral("测试标题"));
        QCOMPARE(fx.settings->homeKeyword(), QStringLiteral("连衣裙"));
        QCOMPARE(fx.settings->womenswearUrl(), QStringLiteral("http://x/nv"));
        // The address is handed out with both ^Tag^ marks still in it. Whoever uses it has to fill
        // in every mark, not just the first.
        QCOMPARE(fx.settings->similarItemsUrl(), QStringLiteral("http://x/s?q=^Tag^&again=^Tag^"));
        // The secret too is held in its stored form; the plain text exists only once
        // decodeStoredValue() is asked for it.
        QCOMPARE(fx.settings->decodeStoredValue(fx.settings->storedAppSecret()), QStringLiteral("s3cr3t"));
        QCOMPARE(fx.settings->storedAppKey(), fx.config[QStringLiteral("App_Key")]); // kept in stored form
    }

    // Caption and KeyWord may be missing: the program opens and both are empty strings. This
    // differs from the quick links below, where a value that cannot be decoded stops the start.
    void missingCaptionAndKeyword()
    {
        AppFixture fx;
        fx.config.remove(QStringLiteral("Caption"));
        fx.config.remove(QStringLiteral("KeyWord"));
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        QCOMPARE(fx.settings->captionText(), QString());
        QCOMPARE(fx.settings->homeKeyword(), QString());
    }

    void undecodableQuickLinkStopsConstruction_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("removeConfig");
        QTest::addColumn<QString>("message");
        // An empty value and a config.ini that is not there at all end in the same message, since
        // neither leaves anything to decode.
        QTest::newRow("missing key") << QString() << false << QStringLiteral("Invalid file format");
        // A blank inside the value is no Base64 character, and it is reported, not skipped.
        QTest::newRow("bad character") << QStringLiteral("ab cd") << false
                                       << QStringLiteral("Invalid Base64 Character");
        QTest::newRow("no config.ini") << QString() << true << QStringLiteral("Invalid file format");
    }
    void undecodableQuickLinkStopsConstruction()
    {
        QFETCH(QString, value);
        QFETCH(bool, removeConfig);
        QFETCH(QString, message);
        AppFixture fx;
        fx.config[QStringLiteral("TaoHGUrl")] = value;
        fx.writeConfig = !removeConfig;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        // openApp() must throw, and errorOf() turns the thrown error into its message for the
        // comparison.
        QCOMPARE(errorOf([&] { fx.openApp(); }), message);
    }

    void archivePasswordInTheSiteCodePage()
    {
        AppFixture fx;
        // The archive holds the password's bytes in the site's code page, as the shipped one does.
        fx.site.archivePassword = QStringLiteral("皮肤包密码-Tessaly-2024");
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        // With the password in any other byte form the entries could not be read, so the right
        // caption is the proof that the code page was used.
        QCOMPARE(fx.settings->captionText(), QStringLiteral("测试标题"));
        QCOMPARE(fx.settings->womenswearUrl(), QStringLiteral("http://x/nv"));
    }

    // The scheme and the trusted bundle as site.ini gives them, and the address they make.
    void gatewaySchemeAndCaFile_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("caFile"); // relative to the app folder; empty: none
        // The rows use h:1 as the gateway, so its port has to show up unchanged in each address,
        // and only the scheme differs.
        QTest::newRow("absent: plain HTTP") << QByteArray() << QStringLiteral("http://h:1/router/rest?") << QString();
        QTest::newRow("http") << QByteArray("GatewayScheme=http\n") << QStringLiteral("http://h:1/router/rest?")
                              << QString();
        // The scheme is matched without regard to letter case and appears in lower case in the
        // address.
        QTest::newRow("HTTPS in capitals")
            << QByteArray("GatewayScheme=HTTPS\n") << QStringLiteral("https://h:1/router/rest?") << QString();
        QTest::newRow("https with a relative bundle")
            << QByteArray("GatewayScheme=https\nCaFile=data/ca.pem\n") << QStringLiteral("https://h:1/router/rest?")
            << QStringLiteral("data/ca.pem");
    }
    void gatewaySchemeAndCaFile()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, baseUrl);
        QFETCH(QString, caFile);
        AppFixture fx;
        // The bundle has to be there before the settings are loaded, because a CaFile that cannot
        // be read is refused. One line of it is enough here: loading asks that the file can be
        // read, not that it holds a whole certificate.
        writeFile(fx.appPath + QStringLiteral("data/ca.pem"), "-----BEGIN CERTIFICATE-----\n");
        // The smallest site.ini that loads. The row's lines are put at the end, where they still
        // belong to [site]. No skin archive is written, since only SiteSettings is loaded.
        writeFile(fx.appPath + QStringLiteral("data/site.ini"),
                  "[site]\nGatewayHost=h:1\nCipherKey=000102030405060708090A0B0C0D0E0F\nArchivePassword=p\n" + lines);
        const SiteSettings site = SiteSettings::load(fx.appPath);
        QCOMPARE(site.gatewayBaseUrl(), baseUrl);
        // caFile keeps the path as the user wrote it, relative to the app folder, and
        // trustedCaFile() gives the full path. Without a bundle the latter must be empty: joining
        // the folder with an empty name would give the folder itself.
        QCOMPARE(site.caFile, caFile);
        QCOMPARE(site.trustedCaFile(), caFile.isEmpty() ? QString() : fx.appPath + caFile);

        // Written back and read again, the settings stay the same.
        writeFile(fx.appPath + QStringLiteral("data/site.ini"), site.toIniText());
        const SiteSettings again = SiteSettings::load(fx.appPath);
        QCOMPARE(again.gatewayBaseUrl(), baseUrl);
        QCOMPARE(again.caFile, caFile);
    }

    // The test these rows belong to stands further down; QtTest pairs the two by name, so both
    // have to be renamed together. Each message is a part of the full one.
    void badSchemeOrBundleIsRefused_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("message");
        QTest::newRow("ftp") << QByteArray("GatewayScheme=ftp\n")
                             << QStringLiteral("GatewayScheme must be http or https");
        QTest::newRow("scheme with colon")
            << QByteArray("GatewayScheme=https://\n") << QStringLiteral("GatewayScheme must be http or https");
        // %1 stands for the app folder, which does not exist yet when the rows are made; the test
        // fills it in.
        QTest::newRow("missing bundle") << QByteArray("GatewayScheme=https\nCaFile=nowhere.pem\n")
                                        << QStringLiteral("CaFile %1nowhere.pem cannot be read");
        QTest::newRow("unknown dialect") << QByteArray("PlatformApi=soap\n")
                                         << QStringLiteral("PlatformApi must be classic or tbk");
        QTest::newRow("tbk without an ad zone")
            << QByteArray("PlatformApi=tbk\n") << QStringLiteral("AdzoneId must be the ad zone's number");
        // The ad zone's number is only one part of a PID such as mm_1_2_3, and the program does
        // not pick it out: digits alone are taken.
        QTest::newRow("tbk with a whole PID") << QByteArray("PlatformApi=tbk\nAdzoneId=mm_1_2_3\n")
                                              << QStringLiteral("AdzoneId must be the ad zone's number");
        QTest::newRow("tbk with SHA-1") << QByteArray("PlatformApi=tbk\nAdzoneId=3\nSignMethod=sha1\n")
                                        << QStringLiteral("SignMethod must be md5, hmac or hmac-sha256");
        // 4294967296 is 2 to the 32nd, which becomes 0 when squeezed into 32 bits. The range must
        // be checked before the number is narrowed, and the message has to quote the number as
        // written.
        QTest::newRow("time-out past 32 bits")
            << QByteArray("TotalTimeoutMs=4294967296\n")
            << QStringLiteral(
                   "TotalTimeoutMs must be a whole number from 500 to 600000 (milliseconds), not 4294967296");
        // 9223372036854775807 still fits a signed 64-bit number, so it parses and only the upper
        // limit can refuse it. The next row does not fit and has to be refused as well, not
        // wrapped round.
        QTest::newRow("body cap at the largest 64-bit number")
            << QByteArray("MaxBodyBytes=9223372036854775807\n")
            << QStringLiteral("MaxBodyBytes must be a whole number from 65536 to 268435456 (bytes)");
        QTest::newRow("body cap past 64 bits") << QByteArray("MaxBodyBytes=99999999999999999999\n")
                                               << QStringLiteral("MaxBodyBytes must be a whole number");
        QTest::newRow("negative connect time-out")
            << QByteArray("ConnectTimeoutMs=-5\n") << QStringLiteral("ConnectTimeoutMs must be a whole number");
        // Zero is refused like a negative number; it is no way to ask for no time limit.
        QTest::newRow("connect time-out of zero")
            << QByteArray("ConnectTimeoutMs=0\n") << QStringLiteral("ConnectTimeoutMs must be a whole number");
        QTest::newRow("time-out in words")
            << QByteArray("TotalTimeoutMs=thirty seconds\n") << QStringLiteral("TotalTimeoutMs must be a whole number");
        // One bad entry refuses the whole setting, though *.alicdn.com before it is fine. Nothing
        // is dropped in silence.
        QTest::newRow("picture host with a path")
            << QByteArray("PictureHosts=*.alicdn.com, evil.example/x\n")
            << QStringLiteral("PictureHosts holds \"evil.example/x\", which is not a host name");
        // A wildcard has to be followed by a domain.
        QTest::newRow("link host that is a wildcard alone")
            << QByteArray("LinkHosts=*\n") << QStringLiteral("LinkHosts holds \"*\"");
    }

    // The host lists as site.ini gives them, written back and read again unchanged; a folder made
    // before they existed trusts the marketplace's own hosts, and an empty list only the gateway.
    void trustedHostLists_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QStringList>("links");
        // Without the keys both lists are the built-in ones, and they must also survive being
        // written out and read back.
        QTest::newRow("absent") << QByteArray() << TrustedHosts::defaultPictureHosts()
                                << TrustedHosts::defaultLinkHosts();
        // Commas and blanks both part the entries, also several in a row, and the letter case
        // stays as typed. LinkHosts= is there but empty, which means an empty list; only a missing
        // key brings the built-in hosts.
        QTest::newRow("edited") << QByteArray("PictureHosts=img.example.com,*.CDN.example  pics.example\nLinkHosts=\n")
                                << QStringList{"img.example.com", "*.CDN.example", "pics.example"} << QStringList();
    }
    void trustedHostLists()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QStringList, pictures);
        QFETCH(QStringList, links);
        AppFixture fx;
        const QString path = fx.appPath + QStringLiteral("data/site.ini");
        writeFile(path,
                  "[site]\nGatewayHost=h:1\nCipherKey=000102030405060708090A0B0C0D0E0F\nArchivePassword=p\n" + lines);
        // The first round loads the text written by hand, the second what toIniText() made of it.
        // For the empty LinkHosts the second round matters most: if the key were left out when the
        // list is empty, the built-in hosts would come back.
        for (int round = 0; round < 2; ++round) {
            const SiteSettings site = SiteSettings::load(fx.appPath);
            QCOMPARE(site.pictureHosts, pictures);
            QCOMPARE(site.linkHosts, links);
            writeFile(path, site.toIniText());
        }
        // The gateway is trusted whatever the lists say.
        const SiteSettings site = SiteSettings::load(fx.appPath);
        // In the "edited" row the link list is empty, so only the gateway rule can let this
        // address through. h:1 is the GatewayHost written above.
        QVERIFY(site.trustedLinkHosts().refusal(QUrl(QStringLiteral("http://h:1/click/1"))).isEmpty());
        QVERIFY(site.trustedPictureHosts().refusal(QUrl(QStringLiteral("http://h:1/pic/1.jpg"))).isEmpty());
    }

    // Which addresses the app folder's hosts let through, for pictures and links alike: the gateway's
    // own host and port, and the trusted names on their scheme's port; never a local address that
    // is not the gateway's, nor an address with a user name in it.
    void trustedHosts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("refusal"); // a part of the reason; empty: trusted
        const QString local = QStringLiteral("local or private address");
        const QString untrusted = QStringLiteral("not a trusted host");
        // A loopback address is let through here just because it is the gateway's own. The gateway
        // has to be compared before the local ranges are refused.
        QTest::newRow("the gateway") << "http://127.0.0.1:8080/pic/1.jpg" << QString();
        QTest::newRow("the gateway, its host in capitals") << "HTTP://127.0.0.1:8080/click/1" << QString();
        // Host and port must both match the gateway; with port 8081 the same machine is a local
        // address like any other.
        QTest::newRow("the gateway's host on another port")
            << "http://127.0.0.1:8081/internal/admin?delete=1&x=" << local;
        QTest::newRow("localhost") << "http://localhost:8080/pic/1.jpg" << local;
        QTest::newRow("a name under localhost") << "http://a.localhost/" << local;
        QTest::newRow("loopback elsewhere") << "http://127.1.2.3/" << local;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080/" << local;
        QTest::newRow("IPv4 in IPv6") << "http://[::ffff:127.0.0.1]:8081/" << local;
        QTest::newRow("the gateway, IPv4 in IPv6") << "http://[::ffff:127.0.0.1]:8080/" << QString();
        QTest::newRow("private 10/8") << "http://10.0.0.1/" << local;
        QTest::newRow("private 172.16/12") << "http://172.31.255.1/" << local;
        QTest::newRow("private 192.168/16") << "http://192.168.1.1/" << local;
        QTest::newRow("link-local, the cloud's metadata") << "http://169.254.169.254/latest/" << local;
        QTest::newRow("IPv6 link-local") << "http://[fe80::1]/" << local;
        QTest::newRow("IPv6 unique local") << "http://[fd00::1]/" << local;
        QTest::newRow("shared address space") << "http://100.64.0.1/" << local;
        // The gateway's port does not help an address that is not the gateway's host.
        QTest::newRow("unspecified") << "http://0.0.0.0:8080/" << local;
        QTest::newRow("a public address not listed") << "http://8.8.8.8/" << untrusted;
        QTest::newRow("a trusted name") << "https://img.alicdn.com/bao/1.jpg" << QString();
        // *.alicdn.com covers the bare domain as well as the names under it.
        QTest::newRow("the trusted domain itself") << "http://alicdn.com/1.jpg" << QString();
        QTest::newRow("a trusted name in capitals") << "https://IMG.ALICDN.COM/1.jpg" << QString();
        // A listed name is trusted on the default port of the address's scheme: 443 for https
        // here, and 80 for the http row above.
        QTest::newRow("a trusted name on another port") << "https://img.alicdn.com:8443/1.jpg"
                                                        << "on port 443 only";
        // The match has to begin at a dot. Comparing only the end of the text would let
        // evilalicdn.com pass as alicdn.com.
        QTest::newRow("a name ending like a trusted one") << "https://evilalicdn.com/1.jpg" << untrusted;
        QTest::newRow("a trusted name under another domain") << "https://img.alicdn.com.evil.example/" << untrusted;
        QTest::newRow("another host") << "http://evil.example/phish" << untrusted;
        // evil.example is not trusted either, but the reason given is the user name, so that check
        // comes before the one for the host.
        QTest::newRow("user and password") << "https://user:pw@evil.example/"
                                           << "user name or password";
        // What stands before the @ is a user name, and the host is evil.example. The address only
        // looks like a trusted one.
        QTest::newRow("a trusted name as the user") << "https://img.alicdn.com@evil.example/"
                                                    << "user name or password";
        QTest::newRow("user at the gateway") << "http://u@127.0.0.1:8080/"
                                             << "user name or password";
        // Without a scheme there is nothing to say how the address would be opened, so it is
        // refused before its host counts.
        QTest::newRow("protocol-relative") << "//evil.example/x"
                                           << "not an http or https address";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "not an http or https address";
    }
    void trustedHosts()
    {
        QFETCH(QString, address);
        QFETCH(QString, refusal);
        const TrustedHosts hosts({QStringLiteral("*.alicdn.com")}, QStringLiteral("127.0.0.1:8080"),
                                 QStringLiteral("http"));
        const QUrl url(address, QUrl::TolerantMode);
        const QString why = hosts.refusal(url);
        // For a trusted address the reason must be empty; otherwise it has to hold the row's text.
        // On failure the reason itself is printed.
        QVERIFY2(refusal.isEmpty() ? why.isEmpty() : why.contains(refusal), qPrintable(why));
        // refusalForUser() may word its answer in its own way, but must refuse and allow just the
        // same addresses as refusal().
        QCOMPARE(hosts.refusalForUser(url).isEmpty(), refusal.isEmpty());
    }

    // The dialect as site.ini names it, written back and read again unchanged; without the key the
    // classic dialect, as every app folder made before it existed.
    void platformDialect_data()
    {
        QTest::addColumn<QByteArray>("lines");
        // The enums travel as int, a type QtTest can keep in a column and print when a comparison
        // fails.
        QTest::addColumn<int>("api");
        QTest::addColumn<QString>("adzone");
        QTest::addColumn<int>("sign");
        QTest::newRow("absent") << QByteArray() << int(PlatformApi::Classic) << QString() << int(SignMethod::Md5);
        QTest::newRow("tbk, md5 by default")
            << QByteArray("PlatformApi=tbk\nAdzoneId=109876543\n") << int(PlatformApi::Tbk)
            << QStringLiteral("109876543") << int(SignMethod::Md5);
        // The dialect and the signing method are matched without regard to letter case. In the
        // next row plain "hmac" means HMAC with MD5, not with SHA-256.
        QTest::newRow("TBK, HMAC-SHA256")
            << QByteArray("PlatformApi=TBK\nAdzoneId=7\nSignMethod=HMAC-SHA256\n") << int(PlatformApi::Tbk)
            << QStringLiteral("7") << int(SignMethod::HmacSha256);
        QTest::newRow("tbk, HMAC-MD5") << QByteArray("PlatformApi=tbk\nAdzoneId=7\nSignMethod=hmac\n")
                                       << int(PlatformApi::Tbk) << QStringLiteral("7") << int(SignMethod::HmacMd5);
    }
    void platformDialect()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, api);
        QFETCH(QString, adzone);
        QFETCH(int, sign);
        AppFixture fx;
        const QString path = fx.appPath + QStringLiteral("data/site.ini");
        writeFile(path,
                  "[site]\nGatewayHost=h:1\nCipherKey=000102030405060708090A0B0C0D0E0F\nArchivePassword=p\n" + lines);
        for (int round = 0; round < 2; ++round) {
            const SiteSettings site = SiteSettings::load(fx.appPath);
            QCOMPARE(int(site.platformApi), api);
            QCOMPARE(site.adzoneId, adzone);
            QCOMPARE(int(site.signMethod), sign);
            writeFile(path, site.toIniText());
            // The key is written only for a dialect other than the classic one, so a folder that
            // never had it does not gain it by being saved.
            QCOMPARE(site.toIniText().contains("PlatformApi"), api != int(PlatformApi::Classic));
        }
    }
    void badSchemeOrBundleIsRefused()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, message);
        AppFixture fx;
        const QString path = fx.appPath + QStringLiteral("data/site.ini");
        writeFile(path,
                  "[site]\nGatewayHost=h:1\nCipherKey=000102030405060708090A0B0C0D0E0F\nArchivePassword=p\n" + lines);
        // load() throws at the first look at the file, so no archive is needed here.
        const QString error = errorOf([&] { SiteSettings::load(fx.appPath); });
        // The message opens with the full path of site.ini, which tells the user which file to
        // mend.
        QVERIFY2(error.startsWith(QStringLiteral("Invalid site settings in %1: ").arg(path)), qPrintable(error));
        // arg() is called only when the row holds a %1; on a text without a mark Qt prints a
        // warning and inserts nothing.
        QVERIFY2(error.contains(message.contains(u'%') ? message.arg(fx.appPath) : message), qPrintable(error));
    }

    void passwordTheCodePageCannotHoldIsRefused()
    {
        AppFixture fx;
        fx.site.archivePassword = QStringLiteral("皮肤包密码😀");
        // Only site.ini is written, and it can hold the emoji. It is load() that has to refuse it,
        // because GBK has no bytes for that character, and the message names both the setting and
        // the code page.
        QVERIFY2(fx.writeSite(), qPrintable(fx.error));
        const QString error = errorOf([&] { SiteSettings::load(fx.appPath); });
        QVERIFY2(error.contains(QStringLiteral("ArchivePassword")) && error.contains(QStringLiteral("GBK")),
                 qPrintable(error));
    }

    void wrongPasswordSaysWhatAndWhere_data()
    {
        // A wrong password can show itself at different points: AES entries carry a value to check
        // it against, the check of the old PKWARE encryption is very short, and entries that are
        // not encrypted never ask for one. All three must end in the same message.
        QTest::addColumn<int>("encryption");
        QTest::newRow("WinZip AES") << int(ZIP_EM_AES_256);
        QTest::newRow("traditional PKWARE") << int(ZIP_EM_TRAD_PKWARE);
        // Entries put in without the password at all say the same.
        QTest::newRow("not encrypted") << int(ZIP_EM_NONE);
    }
    void wrongPasswordSaysWhatAndWhere()
    {
        QFETCH(int, encryption);
        AppFixture fx;
        fx.encryption = static_cast<zip_uint16_t>(encryption);
        // site.ini gets the fixture's own password, while the archive on the next line is made
        // with another one.
        QVERIFY2(fx.writeSite(), qPrintable(fx.error));
        QVERIFY2(fx.writeArchive(QStringLiteral("another password!!!")), qPrintable(fx.error));
        // No settings can be read, so the program cannot start; the message names both files.
        QCOMPARE(errorOf([&] { fx.openApp(); }),
                 QStringLiteral("The skin archive data/skin.isn cannot be read with the password given as "
                                "ArchivePassword in data/site.ini."));
    }

    void deltmpValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("1") << QByteArray("[config]\r\ndeltmp=1\r\n") << true;
        QTest::newRow("7") << QByteArray("[config]\r\ndeltmp=7\r\n") << true;
        // Hexadecimal numbers count too, with 0x in either letter case; 0XfF is 255 and so is on.
        QTest::newRow("0x1") << QByteArray("[config]\r\ndeltmp=0x1\r\n") << true;
        QTest::newRow("0XfF") << QByteArray("[CONFIG]\r\nDELTMP = 0XfF\r\n") << true;
        // Words are no numbers and mean off. That includes true, which the program itself writes
        // at a first run.
        QTest::newRow("true") << QByteArray("[config]\r\ndeltmp=true\r\n") << false;
        QTest::newRow("yes") << QByteArray("[config]\r\ndeltmp=yes\r\n") << false;
        QTest::newRow("0") << QByteArray("[config]\r\ndeltmp=0\r\n") << false;
        QTest::newRow("empty") << QByteArray("[config]\r\ndeltmp=\r\n") << false;
        QTest::newRow("no key") << QByteArray("[config]\r\n") << false;
        QTest::newRow("other section") << QByteArray("[x]\r\ndeltmp=1\r\n") << false;
    }
    void deltmpValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, enabled);
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        // Written before openApp(), so the program finds a flag file and does not take this for a
        // first run.
        writeFile(fx.appPath + QStringLiteral("config.ini"), file);
        fx.openApp();
        QCOMPARE(fx.settings->cacheEnabled(), enabled);
    }

    void exitWritesTheFlagAndKeepsOrClearsTheCache_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("cache on") << true;
        QTest::newRow("cache off") << false;
    }
    void exitWritesTheFlagAndKeepsOrClearsTheCache()
    {
        QFETCH(bool, enabled);
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        // path("123") is temp/123.jpg, a name the cache recognises as its own when it clears the
        // folder.
        writeFile(fx.thumbnails->path(QStringLiteral("123")), "jpeg bytes");
        // This alone changes the setting in memory; the file and the folder are checked after
        // closeApp(), which ends the run.
        fx.settings->setCacheEnabled(enabled);
        fx.closeApp();
        // From the first exit on the flag is a number, 1 or 0, in place of the first run's word
        // true.
        QCOMPARE(readFile(fx.appPath + QStringLiteral("config.ini")),
                 enabled ? QByteArray("[config]\r\ndeltmp=1\r\n") : QByteArray("[config]\r\ndeltmp=0\r\n"));
        QCOMPARE(QFileInfo::exists(fx.appPath + QStringLiteral("temp/123.jpg")), enabled);
        // With the cache off the folder goes as well, since nothing is left in it.
        QCOMPARE(QFileInfo::exists(fx.appPath + QStringLiteral("temp")), enabled);
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash")));
        // The next start makes the folder again and reads the flag back.
        fx.openApp();
        QVERIFY(QFileInfo(fx.appPath + QStringLiteral("temp")).isDir());
        QCOMPARE(fx.settings->cacheEnabled(), enabled);
    }

    // Clearing the cache removes the files the cache made, the part file of a picture on its way among
    // them, and nothing else: another file in the folder stays, and with it the folder. Nothing goes
    // to the desktop's trash.
    void clearingRemovesOnlyTheCachesFiles()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        const QString temp = fx.appPath + QStringLiteral("temp/");
        QVERIFY(QDir().mkpath(temp + QStringLiteral("sub")));
        // The forms the cache makes: digits with .jpg, a hashed name, and either of them with a
        // process id, a counter and .part added. Process 4242 most likely does not exist, so the
        // part files may already go at start; the check after closeApp() holds either way.
        const QStringList own{QStringLiteral("123.jpg"), ThumbnailCache::fileName(QStringLiteral("Ab-3")),
                              QStringLiteral("77.jpg.4242-9.part"),
                              ThumbnailCache::fileName(QStringLiteral("Ab-3")) + QStringLiteral(".4242-10.part")};
        // Each name misses the cache's own by a little: another ending, a letter among digits, a
        // capital X where hashed names have a small x, something after .jpg. sub/9.jpg has the
        // right form but lies in a subfolder, which clearing must not enter.
        const QStringList others{QStringLiteral("notes.txt"),   QStringLiteral("123.jpeg"),
                                 QStringLiteral("12a.jpg"),     QStringLiteral("X0123456789abcdef0123456789abcdef.jpg"),
                                 QStringLiteral("123.jpg.bak"), QStringLiteral(".hidden"),
                                 QStringLiteral("sub/9.jpg")};
        for (const QString& name : own + others)
            writeFile(temp + name, "bytes");
        fx.openApp();
        // A first run leaves the cache off, and that is what makes closeApp() clear it.
        QVERIFY(!fx.settings->cacheEnabled());
        fx.closeApp();
        for (const QString& name : own)
            QVERIFY2(!QFileInfo::exists(temp + name), qPrintable(name));
        for (const QString& name : others)
            QVERIFY2(QFileInfo::exists(temp + name), qPrintable(name));
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash")));
    }

    // Saving may touch only the deltmp line of [config], or add it. In the last row the no-break
    // space is written in octal, which ends after three digits; as \xa0 the escape would also
    // swallow the d and e of deltmp.
    void savingKeepsTheOtherLines_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("after");
        // The line is rewritten as a whole, so DelTmp turns into deltmp, while the lines around it
        // keep every byte.
        QTest::newRow("CR LF") << QByteArray("; mine\r\n[config]\r\nother=x\r\nDelTmp=0\r\n") << true
                               << QByteArray("; mine\r\n[config]\r\nother=x\r\ndeltmp=1\r\n");
        QTest::newRow("LF, first run") << QByteArray("[config]\ndeltmp=true\n") << true
                                       << QByteArray("[config]\ndeltmp=1\n");
        QTest::newRow("LF, unticked") << QByteArray("[config]\ndeltmp=1\n") << false
                                      << QByteArray("[config]\ndeltmp=0\n");
        // A carriage return alone ends a line as well; otherwise the whole file would be one line
        // without a section.
        QTest::newRow("CR alone") << QByteArray("[config]\rdeltmp=0\r") << true << QByteArray("[config]\rdeltmp=1\r");
        // The changed line keeps its own CR LF between neighbours that end in LF, and the last
        // line, which has no end, is not given one.
        QTest::newRow("mixed, every line keeps its end")
            << QByteArray("; top\n[config]\r\nother=x\ndeltmp=1\r\n[more]\nk=v") << false
            << QByteArray("; top\n[config]\r\nother=x\ndeltmp=0\r\n[more]\nk=v");
        // Three look-alikes must be left alone: two in comments and one in another section. The
        // header is recognised in spite of the blanks within its brackets, and the changed line
        // loses its indent and its blanks round the equals sign.
        QTest::newRow("comments, blanks, other sections")
            << QByteArray("; deltmp=9\n[other]\ndeltmp=5\n  [ Config ]  \n;deltmp=3\n  DELTMP = 0  \nkeep = 1\n")
            << true << QByteArray("; deltmp=9\n[other]\ndeltmp=5\n  [ Config ]  \n;deltmp=3\ndeltmp=1\nkeep = 1\n");
        // The new line goes after b=2, the last line of the section that is not blank, and not
        // after the blank line that sets off [x].
        QTest::newRow("no key: added at the end of the section")
            << QByteArray("[config]\na=1\n\nb=2\n\n[x]\ny=1\n") << true
            << QByteArray("[config]\na=1\n\nb=2\ndeltmp=1\n\n[x]\ny=1\n");
        QTest::newRow("no section") << QByteArray("; only a comment\n") << true
                                    << QByteArray("; only a comment\n[config]\ndeltmp=1\n");
        // The last line first gets the line end it lacks, or the new header would be glued to y=1.
        QTest::newRow("no final line end")
            << QByteArray("[x]\ny=1") << true << QByteArray("[x]\ny=1\n[config]\ndeltmp=1\n");
        // Only here is there no line end to follow, so CR LF is used, as at a first run.
        QTest::newRow("empty file") << QByteArray() << true << QByteArray("[config]\r\ndeltmp=1\r\n");
        // Reader and writer agree on what a blank is: the line holds another key, and stays.
        QTest::newRow("no-break space is no blank")
            << QByteArray("[config]\n\240deltmp=1\n") << false << QByteArray("[config]\n\240deltmp=1\ndeltmp=0\n");
    }
    void savingKeepsTheOtherLines()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, after);
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        const QString path = fx.appPath + QStringLiteral("config.ini");
        writeFile(path, before);
        fx.openApp();
        fx.settings->setCacheEnabled(enabled);
        fx.closeApp();
        QCOMPARE(readFile(path), after);
        // The next start reads the value written, and an exit that changes nothing leaves the file as it was.
        fx.openApp();
        QCOMPARE(fx.settings->cacheEnabled(), enabled);
        fx.closeApp();
        QCOMPARE(readFile(path), after);
    }

    void existingCacheFolderIsKept()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        QDir().mkpath(fx.appPath + QStringLiteral("temp"));
        writeFile(fx.appPath + QStringLiteral("temp/9.jpg"), "x");
        fx.openApp();
        // Checked while the program is still open: the cache is off, so closing it would rightly
        // remove 9.jpg.
        QVERIFY(QFileInfo::exists(fx.appPath + QStringLiteral("temp/9.jpg")));
    }

    void stalePartFilesAreSweptAtStart()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        const QString temp = fx.appPath + QStringLiteral("temp/");
        QVERIFY(QDir().mkpath(temp));
        // A program that has ended, and one still running (another client writing a picture now).
        QProcess ended;
        // The command true ends at once. Its id is read before waitForFinished(), because QProcess
        // answers 0 once it knows the process is over, and the wait makes sure it is gone before
        // the folder is swept.
        ended.start(QStringLiteral("true"));
        QVERIFY(ended.waitForStarted());
        const qint64 endedPid = ended.processId();
        QVERIFY(ended.waitForFinished());
        QProcess running;
        // Sleeps far longer than the test needs, so its id belongs to a living process while the
        // folder is swept.
        running.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(running.waitForStarted());
        // Builds the name of a part file: id "6" and process 812 give 6.jpg.812-3.part in the
        // cache folder. arg() works on the last piece alone, so a percent sign in the folder's
        // path cannot be taken for a mark.
        const auto part = [&](const char* id, qint64 pid) -> QString {
            return temp + QString::fromLatin1(id) + QStringLiteral(".jpg.%1-3.part").arg(pid);
        };
        // At start this program has no picture under way, so a part file with its own process id
        // can only be a leftover from an earlier program that had the same id. Testing merely
        // whether the process lives would keep it for good.
        const QString ownCrashed = part("5", QCoreApplication::applicationPid());
        const QString endedWriter = part("6", endedPid);
        const QString liveWriter = part("7", running.processId());
        // The hashed name of an item whose id is not digits.
        const QString endedOpaque =
            temp + ThumbnailCache::fileName(QStringLiteral("Ab-3")) + QStringLiteral(".%1-4.part").arg(endedPid);
        for (const QString& path :
             QStringList{ownCrashed, endedWriter, endedOpaque, liveWriter, temp + QStringLiteral("8.jpg")})
            writeFile(path, "half a picture");

        // A tool that only reads the folder leaves the folder as it is.
        {
            // Settings and cache are built by hand here because openApp() opens the folder as the
            // program does, which would sweep it.
            ZipFile zip(fx.appPath + QStringLiteral("data/skin.isn"), fx.site.archivePasswordBytes());
            const Settings tool(fx.site, zip, AppFolders(fx.appPath), FolderMode::ReadOnlyTool);
            const ThumbnailCache toolCache(tool);
            QVERIFY(QFileInfo::exists(ownCrashed));
        }
        fx.openApp();
        // Killed only after openApp(); sooner, its part file would count as left behind and be
        // swept.
        running.kill();
        running.waitForFinished();
        QVERIFY(!QFileInfo::exists(ownCrashed));
        QVERIFY(!QFileInfo::exists(endedWriter));
        QVERIFY(!QFileInfo::exists(endedOpaque));
        QVERIFY(QFileInfo::exists(liveWriter));
        // A finished picture is not a leftover, whatever the sweep removes beside it.
        QVERIFY(QFileInfo::exists(temp + QStringLiteral("8.jpg")));
    }

    void unwritableFlagFileStopsConstruction()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        // The flag file's place leads into a folder that does not exist (works as root too).
        QVERIFY(QFile::link(fx.appPath + QStringLiteral("missing/dir/config.ini"),
                            fx.appPath + QStringLiteral("config.ini")));
        // Nothing can be written through the link, and the program must stop with its own kind of
        // error instead of running on without a flag file.
        QVERIFY_THROWS_EXCEPTION(TessalyError, fx.openApp());
    }

    void creditIcons()
    {
        AppFixture fx;
        fx.entries.remove(QStringLiteral("7.gif"));
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        // The icons are numbered from 1 to 20, and both ends are tried, as are 0 and 21 just
        // outside. 7.gif was taken out of the archive, so number 7 is in range but has no picture.
        QVERIFY(fx.skin->creditIcon(1));
        QVERIFY(fx.skin->creditIcon(20));
        QVERIFY(!fx.skin->creditIcon(0));
        QVERIFY(!fx.skin->creditIcon(21));
        QVERIFY(!fx.skin->creditIcon(7)); // entry missing: an empty picture draws nothing
    }

    void thumbnailFileNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name"); // a regular expression
        QTest::newRow("digits") << QStringLiteral("42") << QStringLiteral("^42\\.jpg$");
        QTest::newRow("long digits") << QStringLiteral("6553678901234") << QStringLiteral("^6553678901234\\.jpg$");
        // Ids that must not appear in a file name: steps to a parent folder, separators, a dot, a
        // blank at the end, and Arabic-Indic digits, which are digits in Unicode but not in ASCII.
        // The last one looks like a hashed name already and must be hashed again, or it could
        // stand for another item's file.
        const char* opaque[] = {"Ab-3_x9KqZ",
                                "../42",
                                "..\\42",
                                "a/b",
                                "4.3",
                                "42 ",
                                "\u0661\u0662",
                                "x"
                                "0123456789abcdef0123456789abcdef"};
        for (const char* id : opaque)
            QTest::newRow(id) << QString::fromUtf8(id) << QStringLiteral("^x[0-9a-f]{32}\\.jpg$");
        // An empty id has no file, and the empty name says so.
        QTest::newRow("empty") << QString() << QStringLiteral("^$");
    }

    // A cache file name never carries an id's text unless the id is digits only, so no id can name a
    // file outside the cache folder or one of the folder's other files.
    void thumbnailFileNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        const QString file = ThumbnailCache::fileName(id);
        QVERIFY2(QRegularExpression(name).match(file).hasMatch(), qPrintable(file));
        // Names made of digits start with the id and are skipped here. For a hashed one, adding a
        // dot to the id must give another name, which shows that the whole id goes into the hash.
        if (!file.isEmpty() && !file.startsWith(id))
            QVERIFY(ThumbnailCache::fileName(id + u'.') != file); // names of different ids differ
    }

    void loadThumbnail()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        const QByteArray jpeg = pictureBytes(QStringLiteral("x.jpg"), solidPicture(30, 20, Qt::red));
        writeFile(fx.thumbnails->path(QStringLiteral("42")), jpeg);
        writeFile(fx.thumbnails->path(QStringLiteral("43")), "not a picture");
        // Today's platform names items by opaque text: such an id gets a hashed name in the folder.
        const QString opaque = QStringLiteral("../Ab-3_x9");
        // path() hashes this id, so "../" in it does not lead out of the folder; the listing below
        // would miss the file otherwise.
        writeFile(fx.thumbnails->path(opaque), jpeg);
        QImage p;
        QVERIFY(fx.thumbnails->load(QStringLiteral("42"), p));
        QCOMPARE(p.size(), QSize(30, 20));
        QImage o;
        QVERIFY(fx.thumbnails->load(opaque, o));
        QCOMPARE(o.size(), QSize(30, 20));
        // Four ways to fail: a file that is no picture, no file for a digit id, no file for an id
        // one character off the stored one, and no id at all.
        for (const char* id : {"43", "44", "../Ab-3_x8", ""}) {
            // An odd size no file here has, so that any change to the picture by a failed load
            // would show.
            QImage q(7, 7, QImage::Format_RGB32);
            QVERIFY(!fx.thumbnails->load(QString::fromLatin1(id), q));
            QCOMPARE(q.size(), QSize(7, 7)); // left as it was
        }
        // Just the three files written above are left: a failed load neither removes the bad
        // 43.jpg nor adds anything. The list is sorted to match the expected order, where digits
        // come before the x of the hashed name.
        QStringList names = QDir(fx.thumbnails->folder()).entryList(QDir::Files);
        names.sort();
        QCOMPARE(names,
                 (QStringList{QStringLiteral("42.jpg"), QStringLiteral("43.jpg"), ThumbnailCache::fileName(opaque)}));
        QCOMPARE(fx.skin->placeholder().size(), QSize(80, 80)); // what a row shows meanwhile
    }
};

// Runs the tests with a QCoreApplication and so without a display; that is enough for QImage, but
// a test using QPixmap would need another main. The moc file is included because the Q_OBJECT
// class is defined in this source file, and it has to come after the class.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
