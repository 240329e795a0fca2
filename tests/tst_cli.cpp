// tessaly-cli's reading commands against the local platform, through the real binaries.
#include "cli/clitext.h"
#include "gatewayprocess.h"
#include "store/fallbackcategories.h"
#include "store/favoritesschema.h"
#include "tbkanswer.h"
#include "testsigner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <pugixml.hpp>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What a terminal would act on: C0 controls but the tab and the line feed, DEL, and C1 controls in
// UTF-8. The first one found, or -1.
qsizetype firstTerminalControl(const QByteArray& bytes)
{
    // The result is a byte offset, not a character position, so a caller can cut the bytes around
    // it for a message. Carriage return counts as a control here. A C1 control is U+0080 to
    // U+009F, in UTF-8 the byte C2 followed by 80 to 9F: for "A" and U+009B the result is 1, the
    // place of C2, while a no-break space (C2 A0) passes.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // char may be signed, and then each byte of a Chinese character would be negative and so
        // below 0x20; the cast keeps ordinary UTF-8 text from being reported.
        const auto b = uchar(bytes[i]);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F ||
            (b == 0xC2 && i + 1 < bytes.size() && uchar(bytes[i + 1]) <= 0x9F))
            return i;
    }
    // 0 is a valid offset, the first byte, so callers have to test for a negative result and not
    // for zero.
    return -1;
}

// A title as an answer once carried it: an OSC 52 clipboard write ended by BEL, a clear-screen CSI,
// the one-character C1 CSI, and DEL.
const QString kHostileTitle = QStringLiteral("A\x1b]52;c;ZXZpbA==\aB\x1b[2JC\u009b31mD\x7f\u8fde");
// The same as every text output shows it.
const QByteArray kShownTitle = QByteArray("A\\x1B]52;c;ZXZpbA==\\x07B\\x1B[2JC\\u009B31mD\\x7F") + "\xe8\xbf\x9e";

// Text nested that many elements deep between "head" and "tail".
QByteArray nestedText(int depth)
{
    // A depth of 2 gives head<e><e></e></e>tail. The nested elements hold no text themselves, so a
    // reader that takes only the direct text of the outer element gets "headtail", which is what
    // the deep title and the deep category name are compared with.
    QByteArray xml = "head";
    for (int i = 0; i < depth; ++i)
        xml += "<e>";
    for (int i = 0; i < depth; ++i)
        xml += "</e>";
    return xml + "tail";
}

} // namespace

// One item of today's search as the platform's XML nests it; each field given is put in its object.
struct TbkFields {
    // The fields are UTF-8 bytes that tbkItemXml pastes in as they stand. A test that wants markup
    // as text has to escape it itself, as the "markup" row of numbersAsTheyAreRead does with
    // &lt;b&gt;. The defaults are enough for a test that is only about one field.
    QByteArray id = "Ab-1";
    QByteArray title = "连衣裙";
    QByteArray shopTitle = "小店";
    // These two take whole elements and not plain values, because a test may need several of them
    // or nested ones. Left out, their parent element is still there but has nothing in it.
    QByteArray prices;  // elements of price_promotion_info
    QByteArray publish; // elements of publish_info
};
// Makes one map_data, with the nesting the tool has to walk: title and shop under item_basic_info,
// the price elements under price_promotion_info, the earnings under publish_info. The result is
// only a fragment and goes through tbkAnswerXml to become a document.
QByteArray tbkItemXml(const TbkFields& f)
{
    return "<map_data><item_id>" + f.id + "</item_id><item_basic_info><title>" + f.title + "</title><shop_title>" +
           f.shopTitle + "</shop_title></item_basic_info><price_promotion_info>" + f.prices +
           "</price_promotion_info><publish_info>" + f.publish + "</publish_info></map_data>";
}
// The total says 1 whatever is passed in, which fits the callers here: each hands over exactly one
// item and then expects exactly one row back.
QByteArray tbkAnswerXml(const QByteArray& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><tbk_dg_material_optional_upgrade_response><total_results>1"
           "</total_results><result_list>" +
           items + "</result_list></tbk_dg_material_optional_upgrade_response>";
}

// Qt Test runs the private slots that take no arguments in the order they are declared,
// initTestCase first and cleanupTestCase last; a slot with a twin named _data runs once for each
// row that twin adds. Slots here share one classic gateway and one app folder, so a test that
// counts calls compares with a number taken before, and a test that adds a favourite for its own
// purpose removes it again. Tests that need today's search, or a gateway with other options, start
// their own gateway and folder.
class TestCli : public QObject {
    Q_OBJECT
    GatewayProcess m_gateway;
    // The app folder that initTestCase fills for m_gateway. cli() uses it when no other folder is
    // named, and its data/data.db is the database several favourites tests write to directly.
    QTemporaryDir m_app;
    // The target of the make-app-folder row in outputHoldsOnlyTheCommandsOwn. It is kept apart
    // from m_app so that the row does not write over the folder and the favourites the other tests
    // work with.
    QTemporaryDir m_fresh;
    QTemporaryDir m_files;

    // Standard output and standard error are kept apart because the tests rely on the split: JSON
    // or rows on the first, refusals and the size of the whole result on the second.
    struct Result {
        int code = -1; // -1 as well when the tool crashed
        QByteArray out, err;
    };
    // Runs the built tessaly-cli to its end and collects what it wrote. The folder option is put
    // before the caller's arguments, so args starts with the command's name. An empty appDir means
    // m_app, and the environment is the test's own unless a caller changes it.
    Result cli(QStringList args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& appDir = {})
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"),
                QStringList{QStringLiteral("--app-dir"), appDir.isEmpty() ? m_app.path() : appDir} + args);
        // The call blocks for up to 60 seconds. A tool still running after that fails the state
        // check below, its code becomes -1, and the QProcess destructor then kills it.
        p.waitForFinished(60000);
        // Both conditions are needed: after a time-out the process has no exit status of its own
        // yet, and after a crash it is no longer running but did not exit normally. Tests that
        // expect a refusal compare with 1 or exclude -1, so a crash is not taken for a refusal.
        const bool ended = p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit;
        return {ended ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
    }

    // A file of the test's own folder holding bytes; its path.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        // Opening for writing alone empties a file of the same name, so a name can be used again.
        // The file is closed when f goes out of scope on return, hence the tool that is started
        // afterwards finds all of its bytes. A failed open or a short write gives a null path.
        QFile f(m_files.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return f.fileName();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The gateway is started first because its host goes into the app folder made next. When a
        // check in this function fails, Qt Test does not run the test functions, which would have
        // neither a platform nor a folder to work with.
        QVERIFY2(m_gateway.start(), qPrintable(m_gateway.error()));
        const Result r = cli({QStringLiteral("make-app-folder"), m_app.path(), QStringLiteral("--gateway"),
                              QString::fromLatin1(m_gateway.host()), QStringLiteral("--app-key"),
                              QString::fromLatin1(GatewayProcess::appKey()), QStringLiteral("--app-secret"),
                              QString::fromLatin1(GatewayProcess::appSecret())});
        QVERIFY2(r.code == 0, r.err.constData());
    }

    // Stopped here, inside the suite, so that a sanitizer report of the gateway fails it.
    void cleanupTestCase() { m_gateway.stop(); }

    void categoriesFromThePlatform()
    {
        // Asks without a parent first, then for the children of whatever category came first.
        // Taking that id from the first answer keeps the test free of a fixed id, but it needs the
        // demo's first category to have children.
        const Result r = cli({QStringLiteral("categories"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonArray cats = QJsonDocument::fromJson(r.out).array();
        QVERIFY(cats.size() >= 30);
        // "0" as the parent marks a top-level category, so this shows that asking without an id
        // starts at the top of the tree.
        QCOMPARE(cats.first().toObject().value(QStringLiteral("parent_cid")).toString(), QStringLiteral("0"));
        const QString child = cats.first().toObject().value(QStringLiteral("cid")).toString();
        const Result sub = cli({QStringLiteral("categories"), child});
        QVERIFY2(sub.code == 0, sub.err.constData());
        QVERIFY(!sub.out.trimmed().isEmpty());
        // The last line of the log belongs to the request made just before, here the one for the
        // children; the gateway writes into it whether the signature was right.
        QVERIFY(m_gateway.logLines().last().value(QStringLiteral("signature_ok")).toBool());
    }

    void itemsForAKeywordAndACategory()
    {
        // The blank in the keyword is there on purpose: the classic request must carry the keyword
        // with the blank taken out. Today's search treats blanks differently, as the first row of
        // todaysSearch shows, where a blank inside the keyword stays.
        const Result r = cli({QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("连 衣裙"),
                              QStringLiteral("--page"), QStringLiteral("2"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonArray items = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(items.size(), 40);
        const QJsonObject first = items.first().toObject();
        QVERIFY(first.value(QStringLiteral("title")).toString().contains(QStringLiteral("连衣裙")));
        // The platform marks the words it found with span elements inside the title. They have to
        // be gone from the output while the words themselves, checked just before, stay.
        QVERIFY(!first.value(QStringLiteral("title")).toString().contains(QStringLiteral("<span")));
        QVERIFY(first.value(QStringLiteral("pic_url"))
                    .toString()
                    .startsWith(QStringLiteral("http://") + QString::fromLatin1(m_gateway.host())));
        // The log entry is fetched before the next cli() call, since last() would then give the
        // request for the category.
        const QJsonObject logged = m_gateway.logLines().last();
        QVERIFY(logged.value(QStringLiteral("signature_ok")).toBool());
        QCOMPARE(logged.value(QStringLiteral("params")).toObject().value(QStringLiteral("keyword")).toString(),
                 QStringLiteral("连衣裙"));
        QCOMPARE(logged.value(QStringLiteral("params")).toObject().value(QStringLiteral("page_no")).toString(),
                 QStringLiteral("2"));
        // params holds the decoded values, so it cannot show how the keyword was sent. The raw
        // query does: each of the three characters is three UTF-8 bytes, 连 being E8 BF 9E, and
        // each byte goes out as a percent sign and two hexadecimal digits.
        QVERIFY(logged.value(QStringLiteral("raw_query"))
                    .toString()
                    .contains(QStringLiteral("keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99")));

        const Result byCid = cli({QStringLiteral("items"), QStringLiteral("--cid"), QStringLiteral("16")});
        QVERIFY2(byCid.code == 0, byCid.err.constData());
        QVERIFY(m_gateway.logLines().last().value(QStringLiteral("signature_ok")).toBool());
    }

    // The demo's top-level categories carry the marketplace's ids, every one of them in the list a new
    // app folder keeps, so that each category of that list the demo knows lists its items.
    void theDemosTopLevelIsInTheKeptList()
    {
        const Result r = cli({QStringLiteral("categories"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        QString problem;
        QSet<QString> kept;
        // The ids are read with the program's own reader from the file make-app-folder wrote in
        // initTestCase, so both the shipped list and its format are put to the test.
        for (const Category& c :
             readFallbackCategories(m_app.filePath(QStringLiteral("data/categories.txt")), &problem))
            kept.insert(c.cid);
        // The list has to be read without a complaint before its ids count for anything; otherwise
        // an id missing below might only mean that its line could not be read.
        QCOMPARE(problem, QString());
        const QJsonArray demo = QJsonDocument::fromJson(r.out).array();
        // Without this lower bound an answer that is no array, or an array with nothing in it,
        // would pass, because the loop would have nothing to check.
        QVERIFY(demo.size() >= 30);
        for (const QJsonValue& value : demo) {
            const QJsonObject category = value.toObject();
            // Only this direction is checked: each top-level category of the demo must be in the
            // kept list, while the list may hold categories the demo does not know. A failure
            // prints the whole category as compact JSON.
            QVERIFY2(kept.contains(category.value(QStringLiteral("cid")).toString()),
                     qPrintable(QString::fromUtf8(QJsonDocument(category).toJson(QJsonDocument::Compact))));
        }
    }

    void aSavedPlatformAnswer()
    {
        // The answer comes from the test data, so the expected values can be exact.
        // refusalsAndEmptyAnswers shows that a run with --from-file makes no call to the platform.
        const Result r =
            cli({QStringLiteral("items"), QStringLiteral("--from-file"),
                 QStringLiteral(TESSALY_TEST_DATA "/readers/platform_items.xml"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonArray items = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(items.size(), 2);
        // The cash-back does not come from the saved file as it is shown: the tool works it out,
        // and it is always printed with two decimals, hence "1.00" and not "1".
        QCOMPARE(items[0].toObject().value(QStringLiteral("cashback")).toString(), QStringLiteral("1.00"));
        QCOMPARE(items[1].toObject().value(QStringLiteral("cashback")).toString(), QStringLiteral("2.80"));
        QCOMPARE(items[0].toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("2010夏装新款 韩版连衣裙 雪纺 碎花 AB 包邮"));
    }

    void signMatchesAnIndependentSigner()
    {
        // The elements carry their own "&" and are given in the order they shall stand in the
        // address. "&sign=" has no value and marks the place where the tool puts the signature.
        // The capital in Zeta, the blanks in the timestamp and the underscore in a_b make the
        // order and the bytes that are signed matter.
        const QList<QByteArray> elements = {"app_key=1",  "&keyword=design", "&sign=", "&timestamp=2010-05-01 10:00:00",
                                            "&page_no=3", "&Zeta=a_b"};
        QStringList args{QStringLiteral("sign"), QStringLiteral("--secret"), QStringLiteral("abc")};
        for (const QByteArray& e : elements)
            args << QString::fromUtf8(e);
        const Result r = cli(args);
        QVERIFY2(r.code == 0, r.err.constData());
        // The first line is the signature alone, the second the whole address with the signature
        // filled in.
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        // The expected value comes from TestCall, the tests' own signer, and not from the code of
        // the tool, so an error in the tool's signing cannot cancel itself out.
        QCOMPARE(lines[0], TestCall::signature(elements, "abc"));
        // Only the end of the address is compared, from the signature on: the elements after it
        // must follow unchanged and in the order given, and not sorted. Its beginning depends on
        // the gateway, which signKeepsTheGatewayScheme looks at.
        QVERIFY(
            lines[1].endsWith(QByteArray("&sign=" + lines[0] + "&timestamp=2010-05-01 10:00:00&page_no=3&Zeta=a_b")));
        // Without --secret the app folder's own secret is used.
        const Result own = cli({QStringLiteral("sign"), QStringLiteral("app_key=1"), QStringLiteral("&sign=")});
        // initTestCase wrote GatewayProcess::appSecret() into m_app, so a signature made with that
        // secret shows that the tool took it from the folder.
        QCOMPARE(own.out.split('\n').first(),
                 TestCall::signature({"app_key=1", "&sign="}, GatewayProcess::appSecret()));
    }

    // The address printed starts with the gateway as given, scheme included; without one it is plain HTTP.
    void signKeepsTheGatewayScheme_data()
    {
        // The gateway is what --gateway is given, the prefix all that must stand before the first
        // element. Host names and ports are made up; the subject is the printed address, not a
        // connection.
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("host and port") << QStringLiteral("h:1") << QByteArray("http://h:1/router/rest?");
        QTest::newRow("https") << QStringLiteral("https://h:443") << QByteArray("https://h:443/router/rest?");
        QTest::newRow("http") << QStringLiteral("http://h") << QByteArray("http://h/router/rest?");
    }
    void signKeepsTheGatewayScheme()
    {
        QFETCH(QString, gateway);
        QFETCH(QByteArray, prefix);
        const Result r =
            cli({QStringLiteral("sign"), QStringLiteral("--secret"), QStringLiteral("abc"), QStringLiteral("--gateway"),
                 gateway, QStringLiteral("app_key=1"), QStringLiteral("&sign=")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        // The first two elements are part of the comparison, so nothing may slip in between the
        // question mark and app_key. The signature after them is not compared here, as
        // signMatchesAnIndependentSigner does that.
        QVERIFY2(lines[1].startsWith(QByteArray(prefix + "app_key=1&sign=")), lines[1].constData());
    }

    void favouritesAsCsvAndJson()
    {
        {
            // The connection lives in a scope of its own: the handle and the query must be gone
            // before removeDatabase is called below, because Qt warns about a connection that is
            // still in use and its queries stop working.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fav"));
            db.setDatabaseName(m_app.filePath(QStringLiteral("data/data.db")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The columns are named in the order in which the CSV output lists them, so the values
            // bound below can be read against the expected line from left to right.
            QVERIFY(q.prepare(QStringLiteral(
                "INSERT INTO info (fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, fFanxian, "
                "fXiaoCount, fCredit, fAddress, fVolume, fTmall, fPriceBefore, fCoupon, fCouponAmount) "
                "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")));
            // The title holds a comma and quotation marks, the two things CSV has to quote: a, "b"
            // must come out as "a, ""b""". The other texts contain neither and stay without
            // quotes.
            const QVariantList values = {QStringLiteral("7"),
                                         QStringLiteral("a, \"b\""),
                                         QStringLiteral("n"),
                                         QStringLiteral("http://c"),
                                         QStringLiteral("http://s"),
                                         QStringLiteral("9.90"),
                                         QStringLiteral("1.5"),
                                         QStringLiteral("http://p"),
                                         QStringLiteral("0.42"),
                                         0,
                                         12,
                                         QStringLiteral("北京"),
                                         30,
                                         1,
                                         QStringLiteral("12.00"),
                                         QStringLiteral("满10减2"),
                                         QStringLiteral("2")};
            for (const QVariant& v : values)
                q.addBindValue(v);
            QVERIFY(q.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fav"));
        const Result csv = cli({QStringLiteral("favourites"), QStringLiteral("--csv")});
        QVERIFY2(csv.code == 0, csv.err.constData());
        // The whole output is compared, so the database may hold no favourite but this one when
        // the test runs. Of the three whole numbers stored as such beside the volume, only fTmall
        // is turned into a word: 1 becomes yes, while the 0 of fXiaoCount and the 12 of fCredit
        // stay figures.
        QCOMPARE(csv.out, QByteArray("fid,fTitle,fNick,fClick,fShopClick,fPrice,fYongjin,fPicUrl,fFanxian,fXiaoCount,"
                                     "fCredit,fAddress,fVolume,fTmall,fPriceBefore,fCoupon,fCouponAmount\n7,\"a, "
                                     "\"\"b\"\"\",n,http://c,http://s,9.90,1.5,http://p,0.42,0,12,北京,30,yes,12.00,"
                                     "满10减2,2\n"));
        // The same single row must be found in the JSON form. The row is left in the database
        // afterwards, so later tests that read the favourites look for their own id or text and
        // not for a certain number of rows.
        const Result json = cli({QStringLiteral("favourites"), QStringLiteral("--json")});
        QCOMPARE(QJsonDocument::fromJson(json.out).array().size(), 1);
    }

    void outputHoldsOnlyTheCommandsOwn_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out"); // a pattern, matched whole
        QTest::addColumn<QByteArray>("err"); // a pattern, matched whole
        // A regular expression written as a C++ string, hence the doubled backslashes. After the
        // first line it wants at least one line that begins with two blanks, so a command may be
        // added to the help without changing the test.
        const QByteArray usage = "usage: tessaly-cli \\[--app-dir DIR\\] COMMAND \\.\\.\\.\n(  [^\n]+\n)+";
        // Help ends with a note on what the output shows of the terminal controls in the texts.
        QTest::newRow("help asked for") << QStringList{QStringLiteral("help")} << 0
                                        << usage + "\nWhat items, categories and favourites print[^\n]*\n([^\n]+\n)+"
                                        << QByteArray();
        // The same usage text as for help, but on standard error and with status 1: asked for it
        // is a result, otherwise it is a complaint.
        QTest::newRow("no command") << QStringList() << 1 << QByteArray() << usage;
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 1 << QByteArray()
                                         << "tessaly-cli: unknown command frobnicate\n" + usage;
        // Draws every skin picture with fonts, and writes the favourites database.
        QTest::newRow("make-app-folder") << QStringList{QStringLiteral("make-app-folder"), m_fresh.path()} << 0
                                         << QByteArray("wrote [^\n]+/data/site\\.ini\nwrote [^\n]+/data/skin\\.isn "
                                                       "\\(82 entries, WinZip AES-256\\)\nwrote [^\n]+/data/data\\.db\n"
                                                       "wrote [^\n]+/data/categories\\.txt\n")
                                         << QByteArray();
        // The header is fixed, and any number of rows may follow: the favourite left by
        // favouritesAsCsvAndJson when the whole suite runs, none when this function is run alone.
        QTest::newRow("reading the favourites")
            << QStringList{QStringLiteral("favourites"), QStringLiteral("--csv")} << 0
            << QByteArray("fid,fTitle,fNick,fClick,fShopClick,fPrice,fYongjin,fPicUrl,fFanxian,fXiaoCount,fCredit,"
                          "fAddress,fVolume,fTmall,fPriceBefore,fCoupon,fCouponAmount\n([^\n]*\n)*")
            << QByteArray();
        // items without a keyword, category or file. One line is expected and no usage text after
        // it, unlike an unknown command.
        QTest::newRow("an error of its own")
            << QStringList{QStringLiteral("items")} << 1 << QByteArray() << QByteArray("[^\n]+\n");
    }
    void outputHoldsOnlyTheCommandsOwn()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // A shell without a desktop session: Qt has notices about it that are no business of the user's.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // Logging rules from the caller's environment could silence Qt's notices, and the test
        // would then pass on that machine whatever the tool itself prints.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        const Result r = cli(args, env);
        QCOMPARE(r.code, code);
        // anchoredPattern ties the expression to the very start and the very end of the text, so
        // one extra line, such as a notice from a library, makes the match fail. A null pattern
        // therefore matches only when nothing was printed.
        const auto whole = [](const QByteArray& pattern) {
            return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)));
        };
        QVERIFY2(whole(out).match(QString::fromUtf8(r.out)).hasMatch(), r.out.constData());
        QVERIFY2(whole(err).match(QString::fromUtf8(r.err)).hasMatch(), r.err.constData());
    }

    void errors_data()
    {
        // Calls the tool has to turn down for their arguments or for a file that is not there. The
        // wording is left open in these rows; exact messages are compared in the functions about
        // today's search.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no query") << QStringList{QStringLiteral("items")};
        // A keyword and a category exclude each other, so giving both is refused and neither is
        // silently preferred.
        QTest::newRow("both") << QStringList{QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("a"),
                                             QStringLiteral("--cid"), QStringLiteral("1")};
        QTest::newRow("page 100") << QStringList{QStringLiteral("items"), QStringLiteral("--keyword"),
                                                 QStringLiteral("a"), QStringLiteral("--page"), QStringLiteral("100")};
        QTest::newRow("missing file") << QStringList{QStringLiteral("items"), QStringLiteral("--from-file"),
                                                     QStringLiteral("/nonexistent.xml")};
        QTest::newRow("unknown option") << QStringList{QStringLiteral("favourites"), QStringLiteral("--xml")};
        // A secret alone is not enough: with no element to sign there is no address to print.
        QTest::newRow("sign nothing") << QStringList{QStringLiteral("sign"), QStringLiteral("--secret"),
                                                     QStringLiteral("x")};
    }
    void errors()
    {
        QFETCH(QStringList, args);
        const Result r = cli(args);
        // Exactly 1 and not merely something other than 0, because cli() reports a crash as -1.
        QCOMPARE(r.code, 1);
        QVERIFY(!r.err.trimmed().isEmpty());
        // Nothing may reach standard output on an error, so that a program reading the tool
        // through a pipe never takes half a result for a whole one.
        QVERIFY(r.out.isEmpty());
    }

    // A refusal of the platform is a failure with the platform's words; an answer that found nothing
    // is a success with nothing to list.
    void refusalsAndEmptyAnswers_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("wrongSecret"); // a folder whose secret the platform does not know
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        // One text for all three refused rows: the message depends neither on the command nor on
        // the output format, and --json does not change what goes to standard error.
        const QByteArray refused = "The platform refused the request (code 25): Invalid signature\n";
        QTest::newRow("items refused") << QStringList{QStringLiteral("items"), QStringLiteral("--keyword"),
                                                      QStringLiteral("连衣裙")}
                                       << true << 1 << QByteArray() << refused;
        QTest::newRow("items refused, JSON") << QStringList{QStringLiteral("items"), QStringLiteral("--cid"),
                                                            QStringLiteral("16"), QStringLiteral("--json")}
                                             << true << 1 << QByteArray() << refused;
        QTest::newRow("categories refused")
            << QStringList{QStringLiteral("categories")} << true << 1 << QByteArray() << refused;
        // The header is printed even when there are no rows, so a reader of the table finds its
        // columns in any case. The size of the whole result goes to standard error and does not
        // disturb it.
        QTest::newRow("items, nothing found")
            << QStringList{QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("zqxjzqxjzqxj")}
            << false << 0
            << QByteArray("id\ttitle\tnick\tprice\tcommission\tcashback\tcredit\tvolume\tlocation\tclick_url\t"
                          "shop_url\tpic_url\tcoupon\ttmall\tprice_before_promotions\tcoupon_amount\n")
            << QByteArray("0 items in all, 0 pages of 40\n");
        // An empty list is still valid JSON, spread over two lines; the note on the size stays
        // outside it on standard error.
        QTest::newRow("items, nothing found, JSON")
            << QStringList{QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("zqxjzqxjzqxj"),
                           QStringLiteral("--json")}
            << false << 0 << QByteArray("[\n]\n") << QByteArray("0 items in all, 0 pages of 40\n");
        // An id without categories below it prints nothing at all, not even a header, and counts
        // as a success.
        QTest::newRow("categories of a leaf") << QStringList{QStringLiteral("categories"), QStringLiteral("987654321")}
                                              << false << 0 << QByteArray() << QByteArray();
        // A saved refusal with its detail, and one that says nothing but its code.
        const QString detailed =
            writeFile(QStringLiteral("refusal.xml"),
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><error_response><code>15</code><msg>Remote service "
                      "error</msg><sub_code>isv.item-not-exist</sub_code><sub_msg>\xe5\x95\x86\xe5\x93\x81\x1b[2J"
                      "</sub_msg></error_response>");
        // The message is built from the code, the msg and, in parentheses, the sub_msg; the
        // sub_code is not shown. The saved sub_msg ends in an escape sequence that would clear the
        // screen, and the expected text has it spelled out as \x1B[2J.
        QTest::newRow("saved refusal") << QStringList{QStringLiteral("items"), QStringLiteral("--from-file"), detailed}
                                       << false << 1 << QByteArray()
                                       << QByteArray("The platform refused the request (code 15): Remote service error "
                                                     "(\xe5\x95\x86\xe5\x93\x81\\x1B[2J)\n");
        // With neither msg nor sub_msg the sentence ends after the code, without a colon or empty
        // parentheses.
        const QString bare = writeFile(QStringLiteral("bare.xml"), "<error_response><code>11</code></error_response>");
        QTest::newRow("bare refusal, categories")
            << QStringList{QStringLiteral("categories"), QStringLiteral("--from-file"), bare} << false << 1
            << QByteArray() << QByteArray("The platform refused the request (code 11)\n");
    }
    void refusalsAndEmptyAnswers()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, wrongSecret);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // Static, so the folder with the wrong secret lasts over all rows and is made just once,
        // by the first row that needs it. It is recognised by its site.ini.
        static QTemporaryDir refusedFolder;
        if (wrongSecret && !QFile::exists(refusedFolder.filePath(QStringLiteral("data/site.ini")))) {
            const Result made = cli({QStringLiteral("make-app-folder"), refusedFolder.path(),
                                     QStringLiteral("--gateway"), QString::fromLatin1(m_gateway.host()),
                                     QStringLiteral("--app-key"), QString::fromLatin1(GatewayProcess::appKey()),
                                     QStringLiteral("--app-secret"), QStringLiteral("not-the-secret")});
            QVERIFY2(made.code == 0, made.err.constData());
        }
        // Counted after the folder is made and right before the run, so the difference below
        // belongs to the command under test alone; m_gateway has served other tests by then.
        const qsizetype calls = m_gateway.platformCalls().size();
        const Result r =
            cli(args, QProcessEnvironment::systemEnvironment(), wrongSecret ? refusedFolder.path() : QString());
        // The error text is compared before the status, because a wrong message says more in a
        // failed run than a wrong number.
        QCOMPARE(r.err, err);
        QCOMPARE(r.out, out);
        QCOMPARE(r.code, code);
        // A saved answer must not cause a call. Each other row makes exactly one, the refused ones
        // included, which means a refusal is not tried again.
        const bool fromFile = args.contains(QStringLiteral("--from-file"));
        QCOMPARE(m_gateway.platformCalls().size(), calls + (fromFile ? 0 : 1));
    }

    // An app folder for the gateway, in the dialect named (tbk with the demo's ad zone).
    bool makeFolderFor(const GatewayProcess& gateway, const QString& folder, const QString& api)
    {
        // A helper among the test slots; Qt Test leaves it alone because it takes arguments. The
        // folder to make is an argument of the command, while --app-dir still names m_app as for
        // other runs. Returns false after putting the tool's own message into the test log.
        QStringList args{QStringLiteral("make-app-folder"), folder,
                         QStringLiteral("--gateway"),       QString::fromLatin1(gateway.host()),
                         QStringLiteral("--app-key"),       QString::fromLatin1(GatewayProcess::appKey()),
                         QStringLiteral("--app-secret"),    QString::fromLatin1(GatewayProcess::appSecret())};
        // For any other dialect no --api is passed at all, so the classic folder is what
        // make-app-folder writes by default. Today's search has to be given an ad zone as well.
        if (api == u"tbk")
            args << QStringLiteral("--api") << api << QStringLiteral("--adzone-id") << QStringLiteral("109876543");
        const Result made = cli(args);
        if (made.code != 0)
            qWarning("%s", made.err.constData());
        return made.code == 0;
    }

    // share prints the text users paste: the item found in the list given as items takes it, its title,
    // price paid and coupon, and the password the platform made of its link (the gateway tells which
    // link a password stands for); --qr writes the link's QR code, which a reader reads back. The
    // classic platform makes no passwords: its link's code is written all the same.
    void shareGivesTheTextAndTheCode()
    {
        // m_gateway speaks the classic dialect, so the passwords need a gateway of their own, with
        // a folder that points at it.
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QTemporaryDir folder;
        QVERIFY(makeFolderFor(tbk, folder.path(), QStringLiteral("tbk")));
        const Result listed = cli(
            {QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("连衣裙"), QStringLiteral("--json")},
            QProcessEnvironment::systemEnvironment(), folder.path());
        QCOMPARE(listed.code, 0);
        // The loop does not stop at the first match: the last item of the page that has a coupon
        // is used. At least one is required, because the coupon line of the text is checked
        // further down.
        QJsonObject item;
        for (const QJsonValue& v : QJsonDocument::fromJson(listed.out).array())
            if (!v.toObject().value(QStringLiteral("coupon")).toString().isEmpty())
                item = v.toObject();
        QVERIFY(!item.isEmpty());
        const QString link = item.value(QStringLiteral("click_url")).toString();
        const QString png = m_files.filePath(QStringLiteral("share.png"));
        // share is given the same keyword as the listing, since it finds the item by looking its
        // id up in that list. The link it works on must then be the click_url seen above.
        const Result shared =
            cli({QStringLiteral("share"), QStringLiteral("--item"), item.value(QStringLiteral("id")).toString(),
                 QStringLiteral("--keyword"), QStringLiteral("连衣裙"), QStringLiteral("--qr"), png},
                QProcessEnvironment::systemEnvironment(), folder.path());
        QVERIFY2(shared.code == 0, shared.err.constData());
        const QString text = QString::fromUtf8(shared.out);
        QVERIFY2(text.startsWith(item.value(QStringLiteral("title")).toString() + u'\n'), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("【券后价】") + item.value(QStringLiteral("price")).toString()),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("【优惠券】") + item.value(QStringLiteral("coupon")).toString()),
                 qPrintable(text));
        // The password is eleven letters or digits between two fullwidth yen signs. It differs
        // from run to run as far as this test is concerned, so it is recognised by its form and
        // then resolved.
        static const QRegularExpression passwordForm(QStringLiteral("￥[A-Za-z0-9]{11}￥"));
        const QString password = passwordForm.match(text).captured();
        QVERIFY2(!password.isEmpty(), qPrintable(text));
        // The gateway's control address answers with the link a password was made for. The
        // password has to be percent-encoded because its yen signs are not ASCII.
        const GatewayProcess::Reply stood =
            tbk.controlRequest("GET", "/_control/share-password?password=" + QUrl::toPercentEncoding(password));
        QCOMPARE(QJsonDocument::fromJson(stood.body).object().value(QStringLiteral("url")).toString(), link);
        // Reads a QR picture with the external program zbarimg, which has to be installed where
        // the tests run; --raw leaves out the prefix naming the kind of code. If the program
        // cannot be run the result is empty and the comparison fails.
        const auto readBack = [](const QString& file) {
            QProcess reader;
            reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
            reader.waitForFinished(30000);
            return QString::fromUtf8(reader.readAllStandardOutput().trimmed());
        };
        QCOMPARE(readBack(png), link);

        // The link already holds a percent-encoded character, %E6%90%9C. It has to come out the
        // same in the text and in the picture, neither decoded nor encoded a second time.
        const QString classicLink = QStringLiteral("http://") + QString::fromLatin1(m_gateway.host()) +
                                    QStringLiteral("/click/1001?from=%E6%90%9C");
        const QString classicPng = m_files.filePath(QStringLiteral("classic.png"));
        const Result classic =
            cli({QStringLiteral("share"), QStringLiteral("--url"), classicLink, QStringLiteral("--qr"), classicPng});
        QVERIFY2(classic.code == 0, classic.err.constData());
        // In the classic dialect the text to paste is the link alone, with no title, price or
        // password around it.
        QCOMPARE(QString::fromUtf8(classic.out), classicLink + u'\n');
        QCOMPARE(readBack(classicPng), classicLink);
    }

    // What share refuses, before it asks and from the platform, in words; no file is written then.
    void shareRefusals_data()
    {
        QTest::addColumn<QStringList>("gatewayOptions"); // empty: the classic platform
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        const QStringList tbk{QStringLiteral("--api"), QStringLiteral("tbk")};
        // The same kind of link succeeds in shareGivesTheTextAndTheCode, where --qr asks for a
        // picture. Without --qr a password is the only thing left to give, and the classic
        // platform has none.
        QTest::newRow("no password in the classic dialect")
            << QStringList() << QStringList{"--url", "http://127.0.0.1/click/1"}
            << "share passwords need today's affiliate search";
        QTest::newRow("neither item nor link") << tbk << QStringList() << "give either --item ID";
        QTest::newRow("item without its list") << tbk << QStringList{"--item", "1"} << "--item needs the list";
        // The message names the page that was searched: without --page only the first one is
        // looked at.
        QTest::newRow("item not in the list") << tbk << QStringList{"--item", "no-such-item", "--keyword", "连衣裙"}
                                              << "item no-such-item is not on page 1 of that list";
        QTest::newRow("no web link") << tbk << QStringList{"--url", "file:///etc/passwd"}
                                     << "file:///etc/passwd is no link to share: 不是 http 或 https 地址";
        // The host is checked by the tool itself, and the message names it. The scheme is fine in
        // this row, unlike in the one before.
        QTest::newRow("a host not trusted for links")
            << tbk << QStringList{"--url", "https://elsewhere.example/x"}
            << "https://elsewhere.example/x is no link to share: elsewhere.example";
        // The host is one that the next rows get past the tool's checks with, so here the user
        // name and password alone are the reason for the refusal.
        QTest::newRow("a user name in the link")
            << tbk << QStringList{"--url", "https://user:pw@item.taobao.com/x"} << "is no link to share";
        // This link passes the tool's own checks and is turned down only by the platform, whose
        // code and words are therefore part of the message.
        QTest::newRow("a link the platform does not convert")
            << tbk << QStringList{"--url", "https://item.taobao.com/item.htm?id=1"}
            << "The platform refused the request (code 41): Invalid arguments:url";
        // The same link as in the row before, but the gateway is told to deny the method. The
        // message names the method, so the user can see which permission the account lacks.
        QTest::newRow("method denied") << tbk + QStringList{"--deny", "taobao.tbk.tpwd.create"}
                                       << QStringList{"--url", "https://item.taobao.com/item.htm?id=1"}
                                       << "This account may not call taobao.tbk.tpwd.create";
    }
    void shareRefusals()
    {
        QFETCH(QStringList, gatewayOptions);
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        // Each row has a gateway of its own because its options are fixed when it starts, and the
        // method to deny is one of them.
        GatewayProcess gateway(gatewayOptions);
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        QTemporaryDir folder;
        QVERIFY(makeFolderFor(gateway, folder.path(),
                              gatewayOptions.isEmpty() ? QStringLiteral("classic") : QStringLiteral("tbk")));
        const Result r =
            cli(QStringList{QStringLiteral("share")} + args, QProcessEnvironment::systemEnvironment(), folder.path());
        // Some failing status other than -1 is wanted: the tool has to refuse and exit, not crash
        // or hang. The exact number is left open here.
        QVERIFY2(r.code != 0 && r.code != -1, r.err.constData());
        // Only a part of the message is looked for, so the rows hold the telling words and not the
        // rest of the sentence.
        QVERIFY2(QString::fromUtf8(r.err).contains(said), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    // The platform orders and narrows the whole result in today's search: the options reach the request
    // as the platform's parameters, and the rows that come back keep to them. The classic methods know
    // none of it, and a value out of its range is refused before anything is sent.
    void todaysSearchOrderAndLimits_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("params"); // name=value the request carried
        QTest::addColumn<QString>("rows");       // what every row keeps to
        QTest::addColumn<QByteArray>("err");
        // The tool's own words for an order are translated: price-asc becomes
        // final_promotion_price_asc, and the descending orders end in des on the platform's side.
        QTest::newRow("price up") << "tbk" << QStringList{"--sort", "price-asc"}
                                  << QStringList{"sort=final_promotion_price_asc"} << "price up" << QByteArray();
        QTest::newRow("price down") << "tbk" << QStringList{"--sort", "price-desc"}
                                    << QStringList{"sort=final_promotion_price_des"} << "price down" << QByteArray();
        QTest::newRow("sales down") << "tbk" << QStringList{"--sort", "sales-desc"}
                                    << QStringList{"sort=total_sales_des"} << "volume down" << QByteArray();
        // The platform sorts by the commission's rate, which the output does not list as a field
        // of its own, so this row is about the parameter that is sent.
        QTest::newRow("commission down") << "tbk" << QStringList{"--sort", "commission-desc"}
                                         << QStringList{"sort=tk_rate_des"} << "" << QByteArray();
        QTest::newRow("coupon and tmall")
            << "tbk" << QStringList{"--coupon", "--tmall"} << QStringList{"has_coupon=true", "is_tmall=true"}
            << "coupon tmall" << QByteArray();
        // Both limits belong to the range: a row at exactly 50 or 100 yuan passes the check below.
        QTest::newRow("price range") << "tbk" << QStringList{"--min-price", "50", "--max-price", "100"}
                                     << QStringList{"start_price=50", "end_price=100"} << "50 to 100" << QByteArray();
        // The message lists the accepted orders, so adding one to the tool means changing this
        // text as well.
        QTest::newRow("unknown order") << "tbk" << QStringList{"--sort", "credit-desc"} << QStringList() << ""
                                       << QByteArray("--sort takes price-asc, price-desc, sales-desc or "
                                                     "commission-desc\n");
        QTest::newRow("range upside down") << "tbk" << QStringList{"--min-price", "100", "--max-price", "50"}
                                           << QStringList() << "" << QByteArray("--min-price is above --max-price\n");
        // The limits are whole yuan, so 9.5 is refused and not rounded; a rounded limit would let
        // in or leave out items without telling the user.
        QTest::newRow("not a price") << "tbk" << QStringList{"--max-price", "9.5"} << QStringList() << ""
                                     << QByteArray("--max-price takes a whole number of yuan from 0 to 100000000\n");
        // The folder decides the dialect. The message names all five options together, whichever
        // of them was given, and says how a suitable folder is made.
        QTest::newRow("classic methods") << "classic" << QStringList{"--sort", "price-asc"} << QStringList() << ""
                                         << QByteArray(
                                                "--sort, --coupon, --tmall, --min-price and --max-price need "
                                                "today's affiliate search (an app folder made with --api tbk)\n");
    }
    void todaysSearchOrderAndLimits()
    {
        QFETCH(QString, api);
        QFETCH(QStringList, options);
        QFETCH(QStringList, params);
        QFETCH(QString, rows);
        QFETCH(QByteArray, err);
        GatewayProcess gateway(api == u"tbk" ? QStringList{QStringLiteral("--api"), QStringLiteral("tbk")}
                                             : QStringList());
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        QTemporaryDir folder;
        QVERIFY(makeFolderFor(gateway, folder.path(), api));

        const Result r = cli(QStringList{QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("连衣裙"),
                                         QStringLiteral("--json")} +
                                 options,
                             QProcessEnvironment::systemEnvironment(), folder.path());
        // A list says on standard error how large the whole result is, in items and pages of 40.
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("^(\\d+) items in all, (\\d+) pages of 40\n$"))
                .match(QString::fromUtf8(r.err));
        // A row without an expected error must report the size on standard error and nothing else;
        // the pattern is anchored at both ends.
        if (err.isEmpty()) {
            QVERIFY2(size.hasMatch(), r.err.constData());
            // Pages are the items divided by 40 and rounded up. 80 items give (80 + 39) / 40 = 2
            // pages and 81 give 3, since the whole-number division drops the remainder.
            QCOMPARE(size.captured(2).toLongLong(), (size.captured(1).toLongLong() + 39) / 40);
        } else {
            QCOMPARE(r.err, err);
        }
        QCOMPARE(r.code, err.isEmpty() ? 0 : 1);
        const QList<QJsonObject> calls = gateway.platformCalls();
        // A refused option has to be caught before the platform is asked, which shows as no call
        // at all; an accepted one costs exactly one.
        QCOMPARE(calls.size(), err.isEmpty() ? 1 : 0);
        if (!err.isEmpty())
            return;
        const QJsonObject sent = calls.first().value(QStringLiteral("params")).toObject();
        // Each entry is split at its first equals sign: in "start_price=50" section 0 is the name
        // and all that follows is the value. Parameters not listed in the row are not looked at.
        for (const QString& param : params)
            QCOMPARE(sent.value(param.section(u'=', 0, 0)).toString(), param.section(u'=', 1));
        const QJsonArray items = QJsonDocument::fromJson(r.out).array();
        // The loop below would accept an empty page, so at least one row is required before the
        // order or the limits mean anything.
        QVERIFY(!items.isEmpty());
        // Starting values that no first row can fail against: -1 lies below any price for the
        // rising order, 1e12 above any for the falling one, and the largest int does the same for
        // the volume.
        double lastPrice = rows == u"price down" ? 1e12 : -1;
        int lastVolume = std::numeric_limits<int>::max();
        for (const QJsonValue& value : items) {
            const QJsonObject item = value.toObject();
            const double price = item.value(QStringLiteral("price")).toString().toDouble();
            const int volume = item.value(QStringLiteral("volume")).toInt();
            // Each row's word selects one rule. Neighbours are compared with "or equal", so items
            // of the same price or the same sales may follow each other in any order.
            if (rows == u"price up")
                QVERIFY2(price >= lastPrice, qPrintable(QString::number(price)));
            else if (rows == u"price down")
                QVERIFY2(price <= lastPrice, qPrintable(QString::number(price)));
            else if (rows == u"volume down")
                QVERIFY2(volume <= lastVolume, qPrintable(QString::number(volume)));
            else if (rows == u"coupon tmall")
                QVERIFY(!item.value(QStringLiteral("coupon")).toString().isEmpty() &&
                        item.value(QStringLiteral("tmall")).toBool());
            else if (rows == u"50 to 100")
                QVERIFY2(price >= 50 && price <= 100, qPrintable(QString::number(price)));
            lastPrice = price;
            lastVolume = volume;
        }
    }

    // Today's affiliate search from the command line, against the gateway speaking it: a page with
    // the fields of the nested answer, nothing found as an empty list, and the platform's refusals
    // said in words that tell the user what to do, with a status that is not 0.
    void todaysSearch_data()
    {
        QTest::addColumn<QStringList>("gatewayOptions");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out"); // "40 items": a page of them, as JSON
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("q"); // the keyword the platform got; empty: no call at all
        const QStringList none;
        // Blanks around the keyword go, the one inside stays: " 连衣 裙 " is sent as "连衣 裙". The size
        // fits the rule for pages: 948 items are 23 full pages of 40 and one of 28, 24 in all.
        QTest::newRow("a page") << none << QStringList{"items", "--keyword", QStringLiteral(" 连衣 裙 "), "--json"} << 0
                                << QByteArray("40 items") << QByteArray("948 items in all, 24 pages of 40\n")
                                << QStringLiteral("连衣 裙");
        // The table keeps its header here too, but nothing is said on standard error about the
        // size, unlike in the classic dialect, where an empty result reports 0 items and 0 pages.
        QTest::newRow("nothing found")
            << none << QStringList{"items", "--keyword", "qqxxzzvvjj"} << 0
            << QByteArray("id\ttitle\tnick\tprice\tcommission\tcashback\tcredit\tvolume\tlocation\tclick_url\t"
                          "shop_url\tpic_url\tcoupon\ttmall\tprice_before_promotions\tcoupon_amount\n")
            << QByteArray() << QStringLiteral("qqxxzzvvjj");
        QTest::newRow("nothing found, JSON") << none << QStringList{"items", "--keyword", "qqxxzzvvjj", "--json"} << 0
                                             << QByteArray("[\n]\n") << QByteArray() << QStringLiteral("qqxxzzvvjj");
        QTest::newRow("no permission")
            << QStringList{"--deny", "taobao.tbk.dg.material.optional.upgrade"}
            << QStringList{"items", "--keyword", "连衣裙"} << 1 << QByteArray()
            << QByteArray("This account may not call taobao.tbk.dg.material.optional.upgrade: scope ( "
                          "taobao.tbk.dg.material.optional.upgrade ) (code 11: Insufficient isv permissions)\n")
            << QStringLiteral("连衣裙");
        // U+3000, the ideographic blank, counts as a blank like the ordinary one. Such a keyword
        // is refused by the tool and the platform gets no call.
        QTest::newRow("only blanks") << none << QStringList{"items", "--keyword", QStringLiteral(" \u3000 ")} << 1
                                     << QByteArray()
                                     << QByteArray("--keyword holds only blanks: there is nothing to search for\n")
                                     << QString();
        const QString ban =
            writeFile(QStringLiteral("ban.xml"), "<error_response><code>7</code><msg>App Call Limited</msg><sub_code>"
                                                 "accesscontrol.limited-by-app-access-count</sub_code><sub_msg>This "
                                                 "ban will last for 30 more seconds</sub_msg></error_response>");
        // The number of seconds is taken from the sentence in the sub_msg of the saved refusal,
        // "30 more seconds", so the user reads how long to wait and not just that a limit was hit.
        QTest::newRow("flow control, saved answer")
            << none << QStringList{"items", "--from-file", ban} << 1 << QByteArray()
            << QByteArray("The platform asks to wait 30 seconds before the next call (code 7: App Call Limited)\n")
            << QString();
        const QString empty = writeFile(QStringLiteral("nothing.xml"),
                                        "<error_response><code>15</code><msg>Remote service error</msg><sub_msg>"
                                        "\xe6\x97\xa0\xe7\xbb\x93\xe6\x9e\x9c</sub_msg></error_response>");
        // The platform reports an empty result as an error with code 15. The tool must turn that
        // into an empty list and status 0, going by the detail: the saved refusal in
        // refusalsAndEmptyAnswers has the same code with another sub_msg and remains a failure.
        QTest::newRow("nothing found, saved answer") << none << QStringList{"items", "--from-file", empty, "--json"}
                                                     << 0 << QByteArray("[\n]\n") << QByteArray() << QString();
    }
    void todaysSearch()
    {
        QFETCH(QStringList, gatewayOptions);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(QString, q);
        // The row's options are added to the dialect, so --deny applies to this gateway only.
        GatewayProcess gateway(QStringList{QStringLiteral("--api"), QStringLiteral("tbk")} + gatewayOptions);
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        QTemporaryDir folder;
        QVERIFY(makeFolderFor(gateway, folder.path(), QStringLiteral("tbk")));

        const Result r = cli(args, QProcessEnvironment::systemEnvironment(), folder.path());
        QCOMPARE(r.err, err);
        QCOMPARE(r.code, code);
        // "40 items" is a mark and not output: the page is too long to write down, so its rows are
        // checked for what they must have in common. Any other value is compared byte for byte.
        if (out == "40 items") {
            const QJsonArray items = QJsonDocument::fromJson(r.out).array();
            QCOMPARE(items.size(), 40);
            int coupons = 0;
            for (const QJsonValue& value : items) {
                const QJsonObject item = value.toObject();
                QVERIFY(!item.value(QStringLiteral("id")).toString().isEmpty());
                QVERIFY(!item.value(QStringLiteral("nick")).toString().isEmpty()); // the shop's title
                QVERIFY(item.value(QStringLiteral("shop_url"))
                            .toString()
                            .startsWith(QStringLiteral("https://store.taobao.com/shop/view_shop.htm?user_number_id=")));
                QVERIFY(item.value(QStringLiteral("click_url"))
                            .toString()
                            .startsWith(QStringLiteral("http://") + QString::fromLatin1(gateway.host())));
                const double paid = item.value(QStringLiteral("price")).toString().toDouble();
                const QString before = item.value(QStringLiteral("price_before_promotions")).toString();
                // The earlier price may be missing. When there is one it has to be above the price
                // paid, as a price struck through that is lower or equal would announce no saving.
                QVERIFY(paid > 0 && (before.isEmpty() || paid < before.toDouble()));
                // Items without a coupon end here; the two checks after it hold only for items
                // with one, whose link must lead through the coupon's own address.
                if (item.value(QStringLiteral("coupon")).toString().isEmpty())
                    continue;
                ++coupons;
                QVERIFY(item.value(QStringLiteral("click_url")).toString().contains(QStringLiteral("/coupon/")));
                QVERIFY(item.value(QStringLiteral("coupon_amount")).toString().toDouble() > 0);
            }
            // Ensures that the coupon checks ran at least once on the page.
            QVERIFY(coupons > 0);
        } else {
            QCOMPARE(r.out, out);
        }
        const QList<QJsonObject> calls = gateway.platformCalls();
        // One call when the row names the keyword that was sent, none for the saved answers and
        // the refused keyword.
        QCOMPARE(calls.size(), q.isEmpty() ? 0 : 1);
        if (!q.isEmpty()) {
            const QJsonObject params = calls.first().value(QStringLiteral("params")).toObject();
            QCOMPARE(params.value(QStringLiteral("method")).toString(),
                     QStringLiteral("taobao.tbk.dg.material.optional.upgrade"));
            QCOMPARE(params.value(QStringLiteral("q")).toString(), q);
        }
    }

    // The favourites' prices today, asked of the platform twenty ids a call: what went down, up, stayed,
    // and what the platform no longer lists; a classic numeric id cannot be followed and is not sent.
    void favouritesFollowTheirPrice()
    {
        GatewayProcess gateway(QStringList{QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        QTemporaryDir folder;
        QVERIFY(makeFolderFor(gateway, folder.path(), QStringLiteral("tbk")));
        const Result listed = cli(
            {QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("连衣裙"), QStringLiteral("--json")},
            QProcessEnvironment::systemEnvironment(), folder.path());
        QVERIFY2(listed.code == 0, listed.err.constData());
        const QJsonArray items = QJsonDocument::fromJson(listed.out).array();
        // Twenty-two are needed because a call asks for twenty ids: the refresh then has to make a
        // second call for the remaining two and join both answers.
        QVERIFY(items.size() >= 22);

        // Twenty-two kept from today's search at the price they had, and one from the classic dialect.
        QStringList ids;
        // The price each item had when it was stored, by its id. The changes made on the platform
        // below are worked out from it.
        QHash<QString, double> kept;
        {
            // This database belongs to the test's own folder and not to m_app, so nothing has to
            // be removed afterwards.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("follow"));
            db.setDatabaseName(folder.filePath(QStringLiteral("data/data.db")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO info (fid, fTitle, fPrice) VALUES (?, ?, ?)")));
            // The prepared statement is used again for each row: after exec() the next
            // addBindValue starts at the first placeholder again, so exactly three values have to
            // be bound each time.
            for (qsizetype i = 0; i < 22; ++i) {
                const QJsonObject item = items.at(i).toObject();
                ids << item.value(QStringLiteral("id")).toString();
                kept.insert(ids.last(), item.value(QStringLiteral("price")).toString().toDouble());
                q.addBindValue(ids.last());
                q.addBindValue(item.value(QStringLiteral("title")).toString());
                q.addBindValue(item.value(QStringLiteral("price")).toString());
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
            // An id made of digits alone marks a favourite from the classic dialect. It stays in
            // the list that is printed, but must not appear among the ids sent to the platform.
            q.addBindValue(QStringLiteral("7001"));
            q.addBindValue(QStringLiteral("classic"));
            q.addBindValue(QStringLiteral("30.00"));
            QVERIFY(q.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("follow"));

        // The dearest goes down by 12 yuan, another up by 3, a third is withdrawn.
        qsizetype down = 0;
        // Looks for the dearest item, starting with the first as the best so far. The greatest
        // price leaves the most room for taking 12 yuan off.
        for (qsizetype i = 1; i < ids.size(); ++i)
            if (kept[ids[i]] > kept[ids[down]])
                down = i;
        // The lowered price has to stay above zero, otherwise it would no longer be a price the
        // tool accepts.
        QVERIFY(kept[ids[down]] > 12);
        // Three different items are needed. up is 21, or 20 when the dearest is 21 itself; gone is
        // 0, or the next one when the dearest is 0. With the dearest at 5 the three are 5, 21 and
        // 0. up lies in the second call's ids and gone in the first's, so both answers have to be
        // used.
        const qsizetype up = down == 21 ? 20 : 21;
        const qsizetype gone = down == 0 || up == 0 ? (down == 1 || up == 1 ? 2 : 1) : 0;
        const auto price = [](double yuan) { return QByteArray::number(yuan, 'f', 2); };
        // The prices are changed on the platform after the favourites were stored, so the
        // difference can only be found by asking again. Two decimals are sent, the form in which
        // prices are written.
        QCOMPARE(gateway
                     .controlRequest("POST", "/_control/price?item=" + ids[down].toUtf8() +
                                                 "&price=" + price(kept[ids[down]] - 12))
                     .status,
                 200);
        QCOMPARE(gateway
                     .controlRequest("POST",
                                     "/_control/price?item=" + ids[up].toUtf8() + "&price=" + price(kept[ids[up]] + 3))
                     .status,
                 200);
        QCOMPARE(gateway.controlRequest("POST", "/_control/withdraw?item=" + ids[gone].toUtf8()).status, 200);
        // Taken after the search that filled the database; everything from this index on was
        // caused by the refresh.
        const int before = int(gateway.platformCalls().size());

        const Result r = cli({QStringLiteral("favourites"), QStringLiteral("--refresh"), QStringLiteral("--json")},
                             QProcessEnvironment::systemEnvironment(), folder.path());
        QVERIFY2(r.code == 0, r.err.constData());
        QHash<QString, QString> change;
        for (const QJsonValue& row : QJsonDocument::fromJson(r.out).array())
            change.insert(row.toObject().value(QStringLiteral("fid")).toString(),
                          row.toObject().value(QStringLiteral("change")).toString());
        // Twenty-two items and the classic one. The hash is keyed by id, so a favourite that is
        // printed twice or left out changes the number.
        QCOMPARE(change.size(), 23);
        // The amounts in the words are the differences to the stored price, with two decimals: 12
        // yuan less gives "降 12.00" and 3 more "涨 3.00". Each of the other items must be reported
        // as unchanged, which shows that no change is credited to the wrong id.
        for (qsizetype i = 0; i < ids.size(); ++i)
            QCOMPARE(change.value(ids[i]), i == down   ? QStringLiteral("降 12.00")
                                           : i == up   ? QStringLiteral("涨 3.00")
                                           : i == gone ? QStringLiteral("已下架")
                                                       : QStringLiteral("价格未变"));
        QCOMPARE(change.value(QStringLiteral("7001")), QStringLiteral("无法跟踪价格"));

        // Two calls: twenty ids, then two; the classic id in neither.
        const QList<QJsonObject> calls = gateway.platformCalls().mid(before);
        QCOMPARE(calls.size(), 2);
        QStringList asked;
        for (const QJsonObject& call : calls) {
            const QJsonObject params = call.value(QStringLiteral("params")).toObject();
            QCOMPARE(params.value(QStringLiteral("method")).toString(),
                     QStringLiteral("taobao.tbk.item.info.upgrade.get"));
            asked << params.value(QStringLiteral("item_id")).toString().split(u',');
        }
        // The ids go in one parameter with commas between them, so the number of ids is the number
        // of commas plus one.
        QCOMPARE(calls[0].value(QStringLiteral("params"))
                         .toObject()
                         .value(QStringLiteral("item_id"))
                         .toString()
                         .count(u',') +
                     1,
                 20);
        // Compares the order too: the two calls together must ask for the items in the order in
        // which they were stored, each once.
        QCOMPARE(asked, ids);
    }

    // An account the platform refuses the category query gets the top-level categories its app folder
    // keeps, and is told why; without any, the refusal ends the command as before.
    void refusedCategoriesListTheFoldersOwn_data()
    {
        QTest::addColumn<QByteArray>("list"); // "shipped": as make-app-folder wrote it; null: none
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out"); // "shipped": the shipped list, in the text format
        QTest::addColumn<QByteArray>("err");
        // Comes with status 0 and standard output holding the kept list: the note is a warning,
        // not an error. The refusal below is the counterpart for the cases without a usable list.
        const QByteArray why = "the platform refused taobao.itemcats.get to this account: scope ( taobao.itemcats.get "
                               "); listing the top-level categories the app folder keeps\n";
        const QByteArray refusal = "This account may not call taobao.itemcats.get: scope ( taobao.itemcats.get ) "
                                   "(code 11: Insufficient isv permissions)\n";
        QTest::newRow("the shipped list")
            << QByteArray("shipped") << QStringList{"categories"} << 0 << QByteArray("shipped") << why;
        // A user's own list may start with a comment line and may separate id and name by a tab or
        // a blank. In JSON the entries look like categories of the platform, with "0" as their
        // parent and no children.
        QTest::newRow("a user's list, JSON")
            << QByteArray("# mine\n16\t女装\n30 男装\n") << QStringList{"categories", "--json"} << 0
            << QByteArray("[\n    {\n        \"cid\": \"16\",\n        \"is_parent\": \"false\",\n        \"name\": "
                          "\"女装\",\n        \"parent_cid\": \"0\"\n    },\n    {\n        \"cid\": \"30\",\n        "
                          "\"is_parent\": \"false\",\n        \"name\": \"男装\",\n        \"parent_cid\": \"0\"\n    "
                          "}\n]\n")
            << why;
        // A bad line costs only itself: the good one before it is still listed. The message gives
        // the file's path, which is not known until the folder is made, so %1 stands in its place.
        QTest::newRow("a list with a bad line")
            << QByteArray("16\t女装\nx 坏\n") << QStringList{"categories"} << 0 << QByteArray("16\t女装\tfalse\n")
            << QByteArray("%1: line 2 skipped: \"x\" is no category id\n") + why;
        // A null array, which the test tells apart from an empty one, has the file deleted.
        QTest::newRow("no list") << QByteArray() << QStringList{"categories"} << 1 << QByteArray() << refusal;
        // A file without any category counts like a missing one, and the platform's refusal ends
        // the command.
        QTest::newRow("a list of comments only")
            << QByteArray("# nothing yet\n\n") << QStringList{"categories"} << 1 << QByteArray() << refusal;
        // The kept list holds only the top level, so it cannot answer for the children of 16.
        // Listing the top level in its place would be a wrong answer, hence the refusal.
        QTest::newRow("below the top level")
            << QByteArray("shipped") << QStringList{"categories", "16"} << 1 << QByteArray() << refusal;
    }
    void refusedCategoriesListTheFoldersOwn()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // Only the category query is denied. The search stays allowed, which the last part of this
        // test needs to list the items of a category.
        GatewayProcess gateway({QStringLiteral("--api"), QStringLiteral("tbk"), QStringLiteral("--deny"),
                                QStringLiteral("taobao.itemcats.get")});
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        QTemporaryDir folder;
        const Result made = cli({QStringLiteral("make-app-folder"), folder.path(), QStringLiteral("--gateway"),
                                 QString::fromLatin1(gateway.host()), QStringLiteral("--api"), QStringLiteral("tbk"),
                                 QStringLiteral("--adzone-id"), QStringLiteral("109876543"),
                                 QStringLiteral("--app-key"), QString::fromLatin1(GatewayProcess::appKey()),
                                 QStringLiteral("--app-secret"), QString::fromLatin1(GatewayProcess::appSecret())});
        QVERIFY2(made.code == 0, made.err.constData());
        const QString path = folder.filePath(QStringLiteral("data/categories.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is read before it is removed or replaced, because the expected output of the
        // "shipped" rows is made from what make-app-folder wrote.
        const QByteArray shipped = file.readAll();
        file.close();
        if (list.isNull()) {
            QVERIFY(file.remove());
        } else if (list != "shipped") {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(list) == list.size());
            file.close();
        }

        const Result r = cli(args, QProcessEnvironment::systemEnvironment(), folder.path());
        // The path is put in as bytes in the encoding used for file names, since the tool's output
        // is compared as bytes. Rows without the mark are compared as they are.
        QCOMPARE(r.err, err.contains("%1") ? QByteArray(err).replace("%1", QFile::encodeName(path)) : err);
        QCOMPARE(r.code, code);
        if (out == "shipped") {
            // The shipped list as the text format shows categories: id, name, whether it has children.
            QByteArray expected;
            // A line of the file is the id, a tab and the name, which is already the beginning of
            // the output line; only the column for children is missing. Comments and the empty
            // piece after the last line break are left out.
            for (const QByteArray& line : shipped.split('\n'))
                if (!line.isEmpty() && !line.startsWith('#'))
                    expected += line + "\tfalse\n";
            // Fixes the first two entries by their text. Without it an empty file and an empty
            // output would be equal and the test would pass.
            QVERIFY(expected.startsWith("16\t女装/女士精品\tfalse\n30\t男装\tfalse\n"));
            QCOMPARE(r.out, expected);
        } else {
            QCOMPARE(r.out, out);
        }
        // The platform was asked: the list stands in for its refusal, not for the question.
        const QList<QJsonObject> calls = gateway.platformCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value(QStringLiteral("params")).toObject().value(QStringLiteral("method")).toString(),
                 QStringLiteral("taobao.itemcats.get"));
        // The rest needs a list in the text format; rows that end in a refusal have none, and in
        // the JSON row the id would not stand at the start.
        if (code != 0 || args.contains(QStringLiteral("--json")))
            return;
        // The first one listed lists its items by its id.
        const QByteArray cid = r.out.left(r.out.indexOf('\t'));
        const Result items =
            cli({QStringLiteral("items"), QStringLiteral("--cid"), QString::fromLatin1(cid), QStringLiteral("--json")},
                QProcessEnvironment::systemEnvironment(), folder.path());
        QVERIFY2(items.code == 0, items.err.constData());
        QCOMPARE(QJsonDocument::fromJson(items.out).array().size(), 40);
        // Today's search takes the category in the parameter cat, whereas the classic request uses
        // cid, as classicValuesGoEncoded shows.
        QCOMPARE(gateway.platformCalls()
                     .last()
                     .value(QStringLiteral("params"))
                     .toObject()
                     .value(QStringLiteral("cat"))
                     .toString(),
                 QString::fromLatin1(cid));
    }

    // Controls in the titles and names of answers and favourites are shown, never sent to the
    // terminal; JSON keeps the text exactly, escaped.
    void terminalControlsAreShownEscaped_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("json");
        // The title goes into the XML with its controls as raw bytes, not as character references,
        // so the tool's reader meets them in the same way as in an answer sent like that.
        const QByteArray title = kHostileTitle.toUtf8();
        const QString items = writeFile(QStringLiteral("controls.xml"),
                                        "<r><taobaoke_items><taobaoke_item><num_iid>1</num_iid><title>" + title +
                                            "</title><nick>" + title + "</nick></taobaoke_item></taobaoke_items></r>");
        const QString categories =
            writeFile(QStringLiteral("controls-cats.xml"),
                      "<r><item_cats><item_cat><cid>1</cid><name>" + title + "</name></item_cat></item_cats></r>");
        const auto row = [](const char* tag, QStringList args, bool json) { QTest::newRow(tag) << args << json; };
        row("items", {QStringLiteral("items"), QStringLiteral("--from-file"), items}, false);
        row("items, JSON", {QStringLiteral("items"), QStringLiteral("--from-file"), items, QStringLiteral("--json")},
            true);
        row("categories", {QStringLiteral("categories"), QStringLiteral("--from-file"), categories}, false);
        row("categories, JSON",
            {QStringLiteral("categories"), QStringLiteral("--from-file"), categories, QStringLiteral("--json")}, true);
        // The favourites rows name no file: they read the record that the test itself stores in
        // m_app before each run.
        row("favourites", {QStringLiteral("favourites")}, false);
        row("favourites, CSV", {QStringLiteral("favourites"), QStringLiteral("--csv")}, false);
        row("favourites, JSON", {QStringLiteral("favourites"), QStringLiteral("--json")}, true);
    }
    void terminalControlsAreShownEscaped()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, json);
        const QString connection = QStringLiteral("controls");
        {
            // The inner scope ends the use of this handle and of the query, while the connection
            // stays registered under its name so that the guard below can find it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_app.filePath(QStringLiteral("data/data.db")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO info (fid, fTitle, fNick) VALUES ('ctl', ?, ?)")));
            q.addBindValue(kHostileTitle);
            q.addBindValue(kHostileTitle);
            QVERIFY(q.exec());
        }
        // Runs on every way out, including a failed check, which returns from the middle of the
        // function. The row is deleted first, over the connection that is still registered; the
        // handle then goes out of scope, and only after that is the connection removed. Without it
        // the record would be left in the database the other tests read.
        const auto forget = qScopeGuard([&] {
            {
                QSqlDatabase db = QSqlDatabase::database(connection);
                QSqlQuery(db).exec(QStringLiteral("DELETE FROM info WHERE fid = 'ctl'"));
            }
            QSqlDatabase::removeDatabase(connection);
        });
        const Result r = cli(args);
        QVERIFY2(r.code == 0, r.err.constData());
        const qsizetype control = firstTerminalControl(r.out);
        // On failure the message shows up to 20 bytes before the control and 40 in all, as
        // hexadecimal, so that the test log does not send the control to a terminal itself.
        QVERIFY2(control < 0, r.out.mid(qMax<qsizetype>(0, control - 20), 40).toHex(' ').constData());
        // The text formats must show the controls spelled out. JSON has an escape of its own for
        // them, so there the decoded text is compared with the original in the part below.
        if (!json) {
            QVERIFY2(r.out.contains(kShownTitle), r.out.constData());
            return;
        }
        QJsonParseError error;
        const QJsonArray rows = QJsonDocument::fromJson(r.out, &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Collects the texts under the names used by all three commands, since the rows share this
        // code and an object simply has no value for a name it does not use.
        QStringList texts;
        for (const QJsonValue& v : rows)
            for (const char* key : {"title", "nick", "name", "fTitle", "fNick"})
                if (const QString text = v.toObject().value(QLatin1String(key)).toString(); !text.isEmpty())
                    texts << text;
        // Picks out the texts made from the test title by a piece of it, because the favourites
        // may hold other records. At least one has to be found, and each one found must equal the
        // title exactly, controls included.
        const QStringList hostile = texts.filter(QStringLiteral("ZXZpbA"));
        QVERIFY(!hostile.isEmpty());
        QCOMPARE(hostile.count(kHostileTitle), hostile.size());
    }

    // A favourite kept with a cash-back of infinity (as one stored from a commission of 1e308 was) and a
    // commission that is no number reads both as missing.
    void favouriteWithNumbersThatAreNotFinite()
    {
        const QString connection = QStringLiteral("infinite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_app.filePath(QStringLiteral("data/data.db")));
            QVERIFY(db.open());
            // The numbers are stored as the words nan and inf, which a conversion to double
            // accepts as values. The check therefore has to look at whether the result is finite
            // and not only at whether it could be converted.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO info (fid, fTitle, fYongjin, fFanxian) "
                                                      "VALUES ('inf', 't', 'nan', 'inf')")));
        }
        // The record must go even when a check fails, for the reasons given by the guard in
        // terminalControlsAreShownEscaped.
        const auto forget = qScopeGuard([&] {
            {
                QSqlDatabase db = QSqlDatabase::database(connection);
                QSqlQuery(db).exec(QStringLiteral("DELETE FROM info WHERE fid = 'inf'"));
            }
            QSqlDatabase::removeDatabase(connection);
        });
        const Result r = cli({QStringLiteral("favourites"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        QJsonObject stored;
        // Looks the record up by its id, as the shared database may hold others. If it is not
        // there, stored stays empty and the comparisons below fail.
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array())
            if (v.toObject().value(QStringLiteral("fid")).toString() == u"inf")
                stored = v.toObject();
        QCOMPARE(stored.value(QStringLiteral("fFanxian")).toString(), QStringLiteral("0"));
        QCOMPARE(stored.value(QStringLiteral("fYongjin")).toString(), QStringLiteral("0"));
    }

    // The raw answer on a terminal: controls and bytes that are not UTF-8 shown, the rest untouched.
    void rawAnswerForATerminal_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("shown");
        // Carriage return passes through unchanged, as do the tab, the line feed, a character of
        // four bytes and the no-break space C2 A0, which lies just above the C1 controls.
        QTest::newRow("UTF-8 and line breaks") << QByteArray("<a>\xe8\xbf\x9e\xf0\x9f\x98\x80\xc2\xa0\t\r\n</a>")
                                               << QByteArray("<a>\xe8\xbf\x9e\xf0\x9f\x98\x80\xc2\xa0\t\r\n</a>");
        QTest::newRow("OSC 52 and BEL") << QByteArray("\x1b]52;c;eA==\x07") << QByteArray("\\x1B]52;c;eA==\\x07");
        // The length 4 has to be given because the text holds a NUL, at which a plain C string
        // would end after the first letter.
        QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QByteArray("a\\x00b\\x7F");
        QTest::newRow("C1 CSI") << QByteArray("\xc2\x9b"
                                              "2J\xc2\x80")
                                << QByteArray("\\u009B2J\\u0080");
        QTest::newRow("stray bytes") << QByteArray("\x9b\xff") << QByteArray("\\x9B\\xFF");
        // The first two bytes of a three-byte character with the end missing: each is shown on its
        // own, and nothing past the end of the data is needed to decide that.
        QTest::newRow("cut short") << QByteArray("x\xe8\xbf") << QByteArray("x\\xE8\\xBF");
        // Longer encodings than a character needs are invalid. C0 9B would be ESC (U+001B) and E0
        // 82 9B the C1 control U+009B, so a decoder that accepted them would let controls through
        // in disguise; they are shown byte by byte.
        QTest::newRow("overlong") << QByteArray("\xc0\x9b\xe0\x82\x9b") << QByteArray("\\xC0\\x9B\\xE0\\x82\\x9B");
        // ED A0 80 would be U+D800, a surrogate, which UTF-8 does not allow as a character.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xED\\xA0\\x80");
        // F4 90 80 80 would be U+110000, one past the last code point, so it is treated as four
        // stray bytes.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xF4\\x90\\x80\\x80");
        // These are valid characters, but they change the direction in which the text around them
        // is drawn, so they are shown by code point. The letters stand in literals of their own
        // because b and c are hexadecimal digits.
        QTest::newRow("direction override and isolate") << QByteArray("a\xe2\x80\xae"
                                                                      "b\xe2\x81\xa6"
                                                                      "c")
                                                        << QByteArray("a\\u202Eb\\u2066c");
        QTest::newRow("zero-width space, byte order mark, Arabic letter mark")
            << QByteArray("a\xe2\x80\x8b"
                          "b\xef\xbb\xbf"
                          "c\xd8\x9c"
                          "d")
            << QByteArray("a\\u200Bb\\uFEFFc\\u061Cd");
        // U+200D joins the parts of a composed emoji. Showing it as an escape would take such an
        // emoji apart, so it is the invisible character that is let through.
        QTest::newRow("the joiner stays") << QByteArray("\xe2\x80\x8d") << QByteArray("\xe2\x80\x8d");
    }
    void rawAnswerForATerminal()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, shown);
        // Calls the function directly, without starting the tool; rawAnswerOnATerminalAndDownAPipe
        // then shows that the tool applies it to what it writes on a terminal.
        QCOMPARE(tessaly_cli::shownBytes(bytes), shown);
    }

    // The terminal is told apart from a pipe: the same answer of the platform, byte for byte down a
    // pipe and with --raw-bytes, and on a terminal as the shown form of those bytes.
    void rawAnswerOnATerminalAndDownAPipe()
    {
        const QStringList query = {QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("连衣裙")};
        // cli() gives the tool a pipe for its output, so --raw passes the answer on unchanged
        // here. This result is what both runs on a terminal are compared with.
        const Result piped = cli(query + QStringList{QStringLiteral("--raw")});
        QVERIFY2(piped.code == 0, piped.err.constData());
        QVERIFY(piped.out.startsWith("<?xml"));
        // Starts the tool with a pseudo-terminal as its standard output and returns what arrives
        // at the other end. If no terminal can be opened it returns a text that cannot equal the
        // answer, so the comparison fails instead of the test passing without a terminal.
        const auto onTerminal = [this, &query](const QString& flag) {
            int master = -1, slave = -1;
            if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
                return QByteArray("no terminal");
            termios mode{};
            ::tcgetattr(slave, &mode);
            ::cfmakeraw(&mode); // no line-feed translation: the bytes as written
            ::tcsetattr(slave, TCSANOW, &mode);
            QProcess p;
            // Called in the child after QProcess has set up its own channels and before the tool
            // is started, so this replaces the output pipe with the terminal. Standard error is
            // left as QProcess set it up.
            p.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
            p.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"),
                    QStringList{QStringLiteral("--app-dir"), m_app.path()} + query + QStringList{flag});
            ::close(slave);
            // The parent's own slave end is closed by now. As long as it were open the terminal
            // would still have a writer, and reading would not report the end after the tool has
            // finished.
            QByteArray out;
            char buffer[65536];
            // The loop cannot run on for ever: after 60 seconds it stops with whatever has
            // arrived, and the comparison fails if that is not the whole answer.
            QDeadlineTimer deadline(60000);
            while (!deadline.hasExpired()) {
                pollfd pfd{master, POLLIN, 0};
                // The output has to be read while the tool runs, because a terminal holds only a
                // limited amount and the tool would block once that is full. Waiting 100 ms at a
                // time leaves room to notice that it has ended.
                if (::poll(&pfd, 1, 100) > 0) {
                    // When the last writer has closed a pseudo-terminal, Linux reports an error
                    // here and not an end of file, so a negative result ends the loop just as 0
                    // does.
                    const ssize_t n = ::read(master, buffer, sizeof buffer);
                    if (n <= 0)
                        break; // every writer has closed the terminal
                    out.append(buffer, n);
                } else if (p.state() == QProcess::NotRunning && p.waitForFinished(0)) {
                    break;
                }
                // No event loop is running, so QProcess learns that the tool has exited only when
                // it is asked to wait; 0 makes it look without delaying the next read.
                p.waitForFinished(0);
            }
            p.waitForFinished(10000);
            ::close(master);
            return out;
        };
        // The platform's answer for the same query differs only in its request id, which the demo
        // gateway does not send in the classic dialect.
        QCOMPARE(onTerminal(QStringLiteral("--raw-bytes")), piped.out);
        // The expected text is made from the piped bytes with the function the tool is meant to
        // use, so the two runs differ in nothing but the kind of output.
        QCOMPARE(onTerminal(QStringLiteral("--raw")), tessaly_cli::shownBytes(piped.out));
    }

    // Answers that once crashed the tool or filled the screen: a title tens of thousands of elements
    // deep, sixty thousand rows, a commission at the top of the double range (read as missing).
    void answersThatOnceBrokeTheTool()
    {
        // The first item carries the hostile values: a title 200,000 elements deep, a commission
        // near the largest double, and a shop address with a single slash after the scheme.
        QByteArray answer = "<taobaoke_items_get_response><taobaoke_items><taobaoke_item><num_iid>1</num_iid>"
                            "<title>" +
                            nestedText(200000) +
                            "</title><commission>1e308</commission><shop_click_url>http:/etc/passwd</shop_click_url>"
                            "</taobaoke_item>";
        // Counting starts at 2 because item 1 is already there, which makes 60,000 in all. Each of
        // the others names a picture on a different host.
        for (int i = 2; i <= 60000; ++i)
            answer += "<taobaoke_item><num_iid>" + QByteArray::number(i) + "</num_iid><pic_url>http://h" +
                      QByteArray::number(i) + ".example/p.jpg</pic_url></taobaoke_item>";
        answer += "</taobaoke_items></taobaoke_items_get_response>";
        const QString file = writeFile(QStringLiteral("hostile.xml"), answer);
        const Result r = cli({QStringLiteral("items"), QStringLiteral("--from-file"), file, QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        // No more than one page of 40 is listed, however many rows the answer holds. The last id
        // being 40 shows that they are the first ones and in their order.
        QCOMPARE(rows.size(), 40);
        QCOMPARE(rows.last().toObject().value(QStringLiteral("id")).toString(), QStringLiteral("40"));
        const QJsonObject first = rows.first().toObject();
        QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("headtail"));
        QCOMPARE(first.value(QStringLiteral("commission")).toString(), QStringLiteral("0")); // no sane amount
        // With the commission taken as missing there is nothing to work the cash-back out from, so
        // it is zero and not infinite.
        QCOMPARE(first.value(QStringLiteral("cashback")).toString(), QStringLiteral("0.00"));

        const QString cats =
            writeFile(QStringLiteral("deep-cats.xml"), "<r><item_cats><item_cat><cid>5</cid><name>" +
                                                           nestedText(200000) + "</name></item_cat></item_cats></r>");
        const Result c = cli({QStringLiteral("categories"), QStringLiteral("--from-file"), cats});
        QVERIFY2(c.code == 0, c.err.constData());
        // The last column is empty because the answer does not say whether the category has
        // children, which is different from saying false.
        QCOMPARE(c.out, QByteArray("5\theadtail\t\n"));
    }
    // Today's search served by the gateway with the fields of a hostile answer, read by the tool: what
    // the platform answered for one item, as JSON rows.
    QJsonArray tbkRowsServed(const QByteArray& answer)
    {
        // Another helper that Qt Test does not run by itself. It sends the prepared answer over
        // the network and not from a file, so the tool reads it in the same way as a platform's.
        // Failures only give a warning and an empty array; callers therefore check the number of
        // rows first.
        GatewayProcess gateway({QStringLiteral("--api"), QStringLiteral("tbk")});
        if (!gateway.start()) {
            qWarning("%s", qPrintable(gateway.error()));
            return {};
        }
        QTemporaryDir folder;
        const QString file = writeFile(QStringLiteral("served.xml"), answer);
        // The file is handed to the gateway only after the folder has been made, so the search
        // below is the request it answers.
        if (!makeFolderFor(gateway, folder.path(), QStringLiteral("tbk")) || !gateway.serveAnswerFile(file))
            return {};
        const Result r = cli(
            {QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("连衣裙"), QStringLiteral("--json")},
            QProcessEnvironment::systemEnvironment(), folder.path());
        if (r.code != 0)
            qWarning("%s", r.err.constData());
        // value(0) gives an empty object when no call was made, so this also warns when the tool
        // never reached the gateway.
        if (!gateway.platformCalls().value(0).value(QStringLiteral("signature_ok")).toBool())
            qWarning("the gateway did not take the request");
        return QJsonDocument::fromJson(r.out).array();
    }

    // Every text of an answer comes with a length fit for where it shows, however much was sent: a
    // promotion path of 1,500 coupons of 3,000 characters (13.5 MB), one of 80,000 short coupons (near the size cap), a
    // title and a shop name of a million characters.
    void answerTextsAreBounded_data()
    {
        QTest::addColumn<int>("coupons");
        QTest::addColumn<int>("couponChars");
        QTest::addColumn<int>("fieldChars");
        // Each row makes one thing large: the length of a coupon's text, the number of coupons, or
        // the title and the shop's name.
        QTest::newRow("1,500 coupons of 3,000 characters") << 1500 << 3000 << 10;
        QTest::newRow("80,000 short coupons") << 80000 << 4 << 10;
        QTest::newRow("a title and a shop of a million characters") << 1 << 4 << 1000000;
    }
    void answerTextsAreBounded()
    {
        QFETCH(int, coupons);
        QFETCH(int, couponChars);
        QFETCH(int, fieldChars);
        // The coupons are made by a helper from tbkanswer.h and wrapped in the list element, so
        // size and number come from the row alone.
        const QByteArray path = element("final_promotion_path_list", couponPathEntries(coupons, couponChars));
        TbkFields fields;
        // The count is in characters: 裙 takes three bytes in UTF-8, so a million of them are three
        // million bytes, while the shop's name of plain letters has one byte for each.
        fields.title = QString(fieldChars, QChar(u'裙')).toUtf8();
        fields.shopTitle = QByteArray(fieldChars, 'W');
        fields.prices = element("zk_final_price", "99.00") + path;
        const QJsonArray rows = tbkRowsServed(tbkAnswerXml(tbkItemXml(fields)));
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.first().toObject();
        const QString title = row.value(QStringLiteral("title")).toString();
        const QString nick = row.value(QStringLiteral("nick")).toString();
        const QString coupon = row.value(QStringLiteral("coupon")).toString();
        // The start is checked as well as the length, since an empty title would also be short
        // enough. The message is cut to 300 characters so that a failure does not print a million.
        QVERIFY2(title.size() <= 200 && title.startsWith(QStringLiteral("裙裙裙")), qPrintable(title.left(300)));
        QVERIFY2(nick.size() <= 100 && nick.startsWith(QStringLiteral("WWW")), qPrintable(nick.left(300)));
        // A few coupons, each cut to a text's length: no more than a tooltip line or two.
        QVERIFY2(coupon.size() <= 300 && coupon.startsWith(QStringLiteral("减减减")), qPrintable(coupon.left(400)));
        // The coupons are joined with blanks, so two blanks mean that at most three of them are
        // told.
        QVERIFY(coupon.count(u' ') <= 2);
        // The coupons told are the ones added up.
        QCOMPARE(row.value(QStringLiteral("coupon_amount")).toString(), QString::number(std::min(coupons, 3)));
    }

    // A price, a rate or an amount is a plain non-negative decimal within bounds, else missing; nothing
    // is worked out from a missing number; a coupon is never worth more than the price; what the
    // affiliate earns is the commission and the subsidy where the answer gives them, else the price paid
    // times the income rate (the two rates together); the price struck through is the list price where
    // it is above the price paid, else the selling price where that is, else none.
    void numbersAsTheyAreRead_data()
    {
        // The first two columns are elements put into the answer, the others what the tool must
        // print. In these rows the cash-back is 28 % of the commission, rounded to two decimals.
        QTest::addColumn<QByteArray>("prices");
        QTest::addColumn<QByteArray>("publish");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("struck");
        QTest::addColumn<QString>("commission");
        QTest::addColumn<QString>("cashback");
        QTest::addColumn<QString>("couponAmount");
        const auto paid = [](const QByteArray& text) { return element("final_promotion_price", text); };
        const auto rate = [](const QByteArray& text) { return element("income_rate", text); };
        // A coupon of 50 yuan in the form the answer nests it, for the row in which the item
        // itself costs only 10.
        const QByteArray coupon50 = "<final_promotion_path_list><final_promotion_path_map_data>" +
                                    element("promotion_title", "商品券") + element("promotion_fee", "50") +
                                    "</final_promotion_path_map_data></final_promotion_path_list>";
        // A price that cannot be read leaves nothing to multiply the rate with, so commission and
        // cash-back are zero although the rate of 20 is fine.
        QTest::newRow("NaN") << paid("NaN") << rate("20") << ""
                             << ""
                             << "0"
                             << "0.00"
                             << "";
        QTest::newRow("negative price and rate") << paid("-5") << rate("-20") << ""
                                                 << ""
                                                 << "0"
                                                 << "0.00"
                                                 << "";
        // The markup is escaped so that the XML stays well-formed and the reader gets the text
        // <b>1</b>. The 1 inside must not be picked out as a price.
        QTest::newRow("markup") << paid("&lt;b&gt;1&lt;/b&gt;") << rate("20") << ""
                                << ""
                                << "0"
                                << "0.00"
                                << "";
        QTest::newRow("twenty digits") << paid("99999999999999999999") << rate("20") << ""
                                       << ""
                                       << "0"
                                       << "0.00"
                                       << "";
        // 1e3 would convert to 1000, but the rule allows only plain decimals, so it counts as
        // missing.
        QTest::newRow("an exponent") << paid("1e3") << rate("20") << ""
                                     << ""
                                     << "0"
                                     << "0.00"
                                     << "";
        // Only the rate is dropped. The price is within bounds and is still shown.
        QTest::newRow("a rate of 100 % or more") << paid("10") << rate("100") << "10"
                                                 << ""
                                                 << "0"
                                                 << "0.00"
                                                 << "";
        // A negative commission_amount is treated as not given, and the rate takes over: 10 yuan
        // at 20 % are 2, of which 28 % are 0.56.
        QTest::newRow("a negative amount")
            << paid("10") << rate("20") + "<income_info>" + element("commission_amount", "-3") + "</income_info>"
            << "10"
            << ""
            << "2"
            << "0.56"
            << "";
        // 100 yuan at 15.50 % give 15.5, printed without the trailing zero, and 28 % of that is
        // 4.34.
        QTest::newRow("price times rate") << paid("100.00") << rate("15.50") << "100.00"
                                          << ""
                                          << "15.5"
                                          << "4.34"
                                          << "";
        // The amounts are added, 15.00 and 1.50 making 16.5, and 28 % of it is 4.62. The income
        // rate of 16.50 covers both parts and agrees with the sum.
        QTest::newRow("commission and subsidy")
            << paid("100.00")
            << rate("16.50") + "<income_info>" + element("commission_amount", "15.00") +
                   element("subsidy_amount", "1.50") + "</income_info>"
            << "100.00"
            << ""
            << "16.5"
            << "4.62"
            << "";
        // The coupon of 50 is left out and the price stays 10. The commission is 1 % of it, 0.1,
        // and 28 % of that, 0.028, is rounded up to 0.03.
        QTest::newRow("a coupon worth more than the price")
            << paid("10") + element("zk_final_price", "10") + coupon50 << rate("1") << "10"
            << ""
            << "0.1"
            << "0.03"
            << "";
        // Both the list price of 120 and the selling price of 90 are above the 80 paid; the list
        // price goes first.
        QTest::newRow("the list price struck")
            << paid("80") + element("zk_final_price", "90") + element("reserve_price", "120") << rate("1") << "80"
            << "120"
            << "0.8"
            << "0.22"
            << "";
        // The list price equals the price paid, which is not above it, so the selling price of 90
        // is taken.
        QTest::newRow("the selling price struck")
            << paid("80") + element("zk_final_price", "90") + element("reserve_price", "80") << rate("1") << "80"
            << "90"
            << "0.8"
            << "0.22"
            << "";
        // Three equal prices: nothing is above what is paid, so no price is struck through.
        QTest::newRow("nothing struck") << paid("90") + element("zk_final_price", "90") + element("reserve_price", "90")
                                        << rate("1") << "90"
                                        << ""
                                        << "0.9"
                                        << "0.25"
                                        << "";
    }
    void numbersAsTheyAreRead()
    {
        QFETCH(QByteArray, prices);
        QFETCH(QByteArray, publish);
        TbkFields fields;
        fields.prices = prices;
        fields.publish = publish;
        const QJsonArray rows = tbkRowsServed(tbkAnswerXml(tbkItemXml(fields)));
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.first().toObject();
        // QTEST compares with the column of that name in the current row, so the expected values
        // need no variables of their own.
        QTEST(row.value(QStringLiteral("price")).toString(), "price");
        QTEST(row.value(QStringLiteral("price_before_promotions")).toString(), "struck");
        QTEST(row.value(QStringLiteral("commission")).toString(), "commission");
        QTEST(row.value(QStringLiteral("cashback")).toString(), "cashback");
        QTEST(row.value(QStringLiteral("coupon_amount")).toString(), "couponAmount");
    }

    // The demo catalogue answers what the rule above reads: on one page, items with a subsidy beside the
    // commission, items whose list price is struck, items whose selling price is, items with neither;
    // each row as the rule gives it from the answer's own fields.
    void catalogueEarningsAndStruckPrices()
    {
        GatewayProcess gateway({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        QTemporaryDir folder;
        QVERIFY(makeFolderFor(gateway, folder.path(), QStringLiteral("tbk")));
        const QStringList query{QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("连衣裙")};
        // The answer is fetched twice with the same query, once as the platform's bytes and once
        // as the rows the tool made of it. The comparison relies on the demo giving the same items
        // in the same order both times.
        const Result raw = cli(query + QStringList{QStringLiteral("--raw-bytes")},
                               QProcessEnvironment::systemEnvironment(), folder.path());
        const Result read =
            cli(query + QStringList{QStringLiteral("--json")}, QProcessEnvironment::systemEnvironment(), folder.path());
        QVERIFY2(raw.code == 0 && read.code == 0, QByteArray(raw.err + read.err).constData());
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(raw.out.constData(), size_t(raw.out.size())));
        const QJsonArray rows = QJsonDocument::fromJson(read.out).array();
        QCOMPARE(rows.size(), 40);
        int subsidised = 0, listPriceStruck = 0, sellingPriceStruck = 0, noneStruck = 0, i = 0;
        // The items of the XML and the rows of the output are walked side by side, with i as the
        // index of the row. That both hold 40 is checked before the loop for the rows and after it
        // for the XML.
        for (pugi::xml_node item : doc.document_element().child("result_list").children()) {
            const QJsonObject row = rows.at(i++).toObject();
            // An element that is not there gives an empty text and so 0. A missing subsidy adds
            // nothing, and a missing list price is never above the price paid.
            const auto number = [](pugi::xml_node node) { return QString::fromUtf8(node.text().get()).toDouble(); };
            const pugi::xml_node prices = item.child("price_promotion_info");
            const pugi::xml_node income = item.child("publish_info").child("income_info");
            const double paid = number(prices.child("final_promotion_price"));
            const double reserve = number(prices.child("reserve_price"));
            const double selling = number(prices.child("zk_final_price"));
            const double subsidy = number(income.child("subsidy_amount"));
            subsidised += subsidy > 0;
            const double earned = number(income.child("commission_amount")) + subsidy;
            // QCOMPARE allows doubles a small relative difference, so a sum of two decimals need
            // not match to the last bit.
            QCOMPARE(row.value(QStringLiteral("commission")).toString().toDouble(), earned);
            const double struck = row.value(QStringLiteral("price_before_promotions")).toString().toDouble();
            // The list price is asked first, then the selling price, the same order as in
            // numbersAsTheyAreRead; an item for which both are higher counts only as struck by its
            // list price.
            if (reserve > paid) {
                QCOMPARE(struck, reserve);
                ++listPriceStruck;
            } else if (selling > paid) {
                QCOMPARE(struck, selling);
                ++sellingPriceStruck;
            } else {
                QVERIFY(row.value(QStringLiteral("price_before_promotions")).toString().isEmpty());
                ++noneStruck;
            }
        }
        QCOMPARE(i, 40);
        // Some items must have a subsidy and some must not, so both ways of earning are covered by
        // one page. The counts below ask the same of the three ways of striking a price.
        QVERIFY(subsidised > 0 && subsidised < 40);
        QVERIFY2(listPriceStruck > 0 && sellingPriceStruck > 0 && noneStruck > 0,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(listPriceStruck).arg(sellingPriceStruck).arg(noneStruck)));
    }

    // Marks that turn text round or hide it never reach a title or a name: in an answer's rows, in a
    // favourite kept before they were taken out. The joiner of an emoji stays.
    void hiddenMarksLeaveTitlesAndNames()
    {
        const QString hostile = QStringLiteral("价格100元\u202Egnp.exe\u200B\u2066x\u2069\uFEFF\u200E\u061C"
                                               "👩\u200D💻");
        // The same text without its seven marks: the letters keep the order in which they were
        // sent, and nothing is put in place of what was removed. The joiner between the two emoji
        // is kept, so they still make one picture.
        const QString shown = QStringLiteral("价格100元gnp.exex👩\u200D💻");
        TbkFields fields;
        fields.title = hostile.toUtf8();
        fields.shopTitle = hostile.toUtf8();
        const QJsonArray rows = tbkRowsServed(tbkAnswerXml(tbkItemXml(fields)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().toObject().value(QStringLiteral("title")).toString(), shown);
        QCOMPARE(rows.first().toObject().value(QStringLiteral("nick")).toString(), shown);

        // The second half stores the marks directly in the database, past whatever the tool does
        // when it saves. The favourites command therefore has to take them out when it reads.
        const QString connection = QStringLiteral("marks");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_app.filePath(QStringLiteral("data/data.db")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO info (fid, fTitle, fNick) VALUES ('marks', ?, ?)")));
            q.addBindValue(hostile);
            q.addBindValue(hostile);
            QVERIFY(q.exec());
        }
        // The record is removed again whether or not the checks succeed, since it lies in the
        // shared database.
        const auto forget = qScopeGuard([&] {
            {
                QSqlDatabase db = QSqlDatabase::database(connection);
                QSqlQuery(db).exec(QStringLiteral("DELETE FROM info WHERE fid = 'marks'"));
            }
            QSqlDatabase::removeDatabase(connection);
        });
        const Result r = cli({QStringLiteral("favourites"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        // The comparisons sit inside the search for the record, so they would not run at all if it
        // were missing; the flag turns that into a failure.
        bool found = false;
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array())
            if (v.toObject().value(QStringLiteral("fid")).toString() == u"marks") {
                found = true;
                QCOMPARE(v.toObject().value(QStringLiteral("fTitle")).toString(), shown);
                QCOMPARE(v.toObject().value(QStringLiteral("fNick")).toString(), shown);
            }
        QVERIFY(found);
    }

    // Every value of a classic request goes percent-encoded: a category id that holds "&", "=" and "#"
    // reaches the platform as the one value it is, adds no parameter, and the signature holds.
    void classicValuesGoEncoded_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("name");
        // Sent without encoding, this value would end at "&", add a second page_no and lose all
        // after "#" as a fragment. name is the parameter in which the whole text has to arrive.
        QTest::newRow("items of a category") << QStringList{"items", "--cid", "16&page_no=5#x"} << "cid";
        QTest::newRow("categories below one") << QStringList{"categories", "16&page_no=5#x"} << "parent_cid";
    }
    void classicValuesGoEncoded()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, name);
        // The shared gateway has already answered other tests, so only the growth by one counts.
        const qsizetype before = m_gateway.platformCalls().size();
        cli(args); // the platform refuses the category; what it was sent is what counts
        const QList<QJsonObject> calls = m_gateway.platformCalls();
        QCOMPARE(calls.size(), before + 1);
        const QJsonObject call = calls.last();
        QVERIFY(call.value(QStringLiteral("signature_ok")).toBool());
        const QJsonObject params = call.value(QStringLiteral("params")).toObject();
        // params holds what the gateway decoded, so an exact match means the value survived the
        // way there and back as one piece.
        QCOMPARE(params.value(name).toString(), QStringLiteral("16&page_no=5#x"));
        QVERIFY(!params.contains(QStringLiteral("x")));
        // A search always sends a page number of its own, which must still be 1 and not the 5 from
        // the id. The category query sends none, so there the name must not appear at all.
        if (name == u"cid")
            QCOMPARE(params.value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        else
            QVERIFY(!params.contains(QStringLiteral("page_no")));
    }
};

// Runs with a QCoreApplication, so the suite needs no display. The moc file is included because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
