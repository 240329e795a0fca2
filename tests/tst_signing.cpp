/*
 * Checks how requests to the platform are signed and how their addresses are put together, by
 * comparing the results with expected text. initTestCase() fills the shared settings and account
 * once; tests that need other values change a copy. Two request forms are covered: ordered lists
 * of "name=value" entries, which RequestSigner signs and joins, and PlatformParams, which
 * signPlatformParams() signs and tbkRequestUrl() turns into an address. For a built request the
 * digest covers the unescaped text while the address carries escaped values, so the two are
 * written out separately.
 */
#include "api/categoryquery.h"
#include "api/itemquery.h"
#include "api/requestsigner.h"
#include "api/tbkdialect.h"
#include "tests/appfixture.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

using tessaly::test::AppFixture;

namespace {

// toHex() gives lower-case digits and the signatures are compared in upper case, hence toUpper().
// The result has 32 characters, two for each of the 16 digest bytes.
QByteArray md5Upper(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper();
}

// No separator is added, because the entries after the first bring their own leading '&'.
QByteArray joined(const QList<QByteArray>& list)
{
    QByteArray out;
    for (const QByteArray& e : list)
        out += e;
    return out;
}

// Fixed, so that the digests come out the same on each run. Its blank and colons are signed as
// they stand but escaped in the address ("%20", "%3A"), which shows up a digest taken over the
// wrong form.
const QString kStamp = QStringLiteral("2010-05-01 10:00:00");

} // namespace

class TestSigning : public QObject {
    Q_OBJECT
    AppFixture m_fixture; // keeps the desktop's trash inside its own folder
    // Not owned: points at the object m_fixture holds, and is null until initTestCase() has run.
    Settings* settings = nullptr;
    PlatformAccount account; // the requests' view of the settings
    // Ends in '?', so a test appends the first pair to it directly.
    QByteArray m_base;

private Q_SLOTS:
    // Qt Test runs this before the first test and skips the tests if a check here fails, so none
    // of them meets settings while it is still null.
    void initTestCase()
    {
        // QVERIFY2 returns from the function on failure, so openApp() is not reached when the
        // folder could not be written.
        QVERIFY2(m_fixture.writeAll(), qPrintable(m_fixture.error));
        m_fixture.openApp();
        settings = m_fixture.settings.get();
        account = settings->platformAccount();
        m_base = "http://127.0.0.1:9/router/rest?";
    }

    void workedExample()
    {
        QList<QByteArray> p = buildCategoryQueryParams(account, QStringLiteral("0"), kStamp);
        // What gets signed: the secret, then names and values run together in name order, without
        // '&' or '='. "&parent_cid=0" becomes "parent_cid0", the commas in fields stay unescaped,
        // and the sign entry adds nothing.
        const QByteArray digested = "s3cr3t"
                                    "app_key12000001"
                                    "fieldscid,parent_cid,name,is_parent"
                                    "formatxml"
                                    "methodtaobao.itemcats.get"
                                    "parent_cid0"
                                    "timestamp2010-05-01 10:00:00"
                                    "v2.0";
        // The builder leaves the signature at index 5, after app_key, fields, format, method and
        // parent_cid. A new parameter sorted before "sign" would move it.
        QCOMPARE(p[5], "&sign=" + md5Upper(digested));
        QCOMPARE(RequestSigner(account).requestUrl(p),
                 m_base +
                     "app_key=12000001&fields=cid%2Cparent_cid%2Cname%2Cis_parent&format=xml"
                     "&method=taobao.itemcats.get&parent_cid=0&sign=" +
                     md5Upper(digested) + "&timestamp=2010-05-01%2010%3A00%3A00&v=2.0");
    }

    // The three ways the platform has signed requests, each against a digest worked out apart from
    // the program (the same request; the secret "s3cr3t").
    void platformSignatures_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("classic: MD5 of the secret in front")
            << QStringLiteral("classic") << QByteArray("2580D6BDEA5CAC9977EB88329F850D17");
        QTest::newRow("md5: the secret on both sides")
            << QStringLiteral("md5") << QByteArray("2193849AB398E8FEA746DA86C308BF50");
        QTest::newRow("hmac: HMAC-MD5 keyed with the secret")
            << QStringLiteral("hmac") << QByteArray("4FEF77F66FB2A30268EFA82BF1FA9193");
        QTest::newRow("hmac-sha256") << QStringLiteral("hmac-sha256")
                                     << QByteArray("93AC3AFC1BE93CC80FD9AA120D19B8CB46263EA1BFA55F2BCF1561AD3734E2F8");
    }

    // The classic row goes through the category builder, which signs while building; the other
    // rows share one Tbk request and differ in the sign method.
    void platformSignatures()
    {
        QFETCH(QString, method);
        QFETCH(QByteArray, expected);
        // This row has to leave before parseSignMethod(), which is used for the Tbk method names.
        if (method == u"classic") {
            const QList<QByteArray> p = buildCategoryQueryParams(account, QStringLiteral("0"), kStamp);
            QCOMPARE(p[5], "&sign=" + expected);
            return;
        }
        // A copy, so the switch to Tbk does not reach the settings the other tests use.
        SiteSettings site = settings->site();
        site.platformApi = PlatformApi::Tbk;
        site.adzoneId = QStringLiteral("109876543");
        // Writes the parsed method into site, so it has to come before site is handed to the
        // Settings below.
        QVERIFY(parseSignMethod(method, site.signMethod));
        const Settings tbk(site, m_fixture.skin->archive(), AppFolders(m_fixture.appPath), FolderMode::ReadOnlyTool);
        const PlatformAccount tbkAccount = tbk.platformAccount();
        const PlatformParams p = signedTbkParams(
            tbkAccount, tbkItemParams(tbkAccount, QueryMode::Keyword, QStringLiteral("连衣 裙"), QString(), 2), kStamp);
        QCOMPARE(p.at("sign"), expected);
        QCOMPARE(p.at("sign_method"), method.toUtf8());

        // The address: every value escaped, the blank inside the keyword kept, no category.
        const QByteArray url = tbkRequestUrl(tbkAccount, p);
        // Checked before the cut below, which removes the base by length alone and would otherwise
        // split the wrong text.
        QVERIFY(url.startsWith(m_base));
        const QList<QByteArray> pairs = url.mid(m_base.size()).split('&');
        // Compared as an ordered list, so a missing, extra or misplaced pair fails. Here "sign"
        // comes before "sign_method", and letters and digits stay unescaped, unlike in
        // RequestSigner::urlEncode().
        QCOMPARE(pairs,
                 (QList<QByteArray>{"adzone_id=109876543", "app_key=12000001", "format=xml",
                                    "method=taobao.tbk.dg.material.optional.upgrade", "page_no=2", "page_size=40",
                                    "q=%E8%BF%9E%E8%A1%A3%20%E8%A3%99", "sign=" + expected,
                                    "sign_method=" + method.toUtf8(), "timestamp=2010-05-01%2010%3A00%3A00", "v=2.0"}));
    }

    // A parameter without a value is neither signed nor sent, under each method: the signature is that
    // of "a1b2" alone (worked out apart from the program), and the address leaves it out.
    void emptyParameterLeftOut_data()
    {
        // The enum value travels through the table as an int and is cast back to SignMethod in the
        // test.
        QTest::addColumn<int>("method");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("md5") << int(SignMethod::Md5) << QByteArray("CAC74C621F3B8C13E15B60257F34A5E7");
        QTest::newRow("hmac") << int(SignMethod::HmacMd5) << QByteArray("341BBE53E561DFC704B0B7C5D3A33509");
        QTest::newRow("hmac-sha256") << int(SignMethod::HmacSha256)
                                     << QByteArray("367BE324B6F7F14C4C87C857A784C3256541860F2BEF309D6000D42FA679E764");
    }
    void emptyParameterLeftOut()
    {
        QFETCH(int, method);
        QFETCH(QByteArray, expected);
        // The empty entry sits between the other two, so signing its bare name would give
        // "a1adzone_idb2" instead of "a1b2" and change the digest.
        PlatformParams p{{"a", "1"}, {"adzone_id", ""}, {"b", "2"}};
        QCOMPARE(signPlatformParams(p, "s3cr3t", SignMethod(method)), expected);
        // Added after signing, since the signature cannot be part of the text it is computed from.
        p["sign"] = expected;
        PlatformAccount where = account;
        where.baseUrl = m_base;
        QCOMPARE(tbkRequestUrl(where, p), m_base + "a=1&b=2&sign=" + expected);
    }

    // Today's search reads words: the blanks between them go to the platform, those around them do
    // not, and a keyword of blanks alone asks for nothing.
    void tbkKeyword_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QByteArray>("q"); // empty: no request at all
        // The two blanks before the last word must stay two: runs of blanks are not collapsed.
        QTest::newRow("inner blanks kept") << QStringLiteral("连衣裙 雪纺  夏") << QByteArray("连衣裙 雪纺  夏");
        // Tab and the ideographic space U+3000 count as outer blanks too, not just the ASCII
        // space.
        QTest::newRow("outer blanks dropped") << QStringLiteral(" \t连衣裙 \u3000") << QByteArray("连衣裙");
        QTest::newRow("one word") << QStringLiteral("T恤") << QByteArray("T恤");
        QTest::newRow("only blanks") << QStringLiteral("  \t ") << QByteArray();
        QTest::newRow("only ideographic blanks") << QStringLiteral("\u3000\u3000") << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void tbkKeyword()
    {
        QFETCH(QString, keyword);
        QFETCH(QByteArray, q);
        SiteSettings site = settings->site();
        site.platformApi = PlatformApi::Tbk;
        site.adzoneId = QStringLiteral("109876543");
        const Settings tbk(site, m_fixture.skin->archive(), AppFolders(m_fixture.appPath), FolderMode::ReadOnlyTool);
        // itemQuery() is given no time stamp here, so the whole address cannot be compared with
        // fixed text; single values are read back from it instead.
        const QByteArray url = makePlatformDialect(PlatformApi::Tbk)
                                   ->itemQuery(tbk.platformAccount(), QueryMode::Keyword, keyword, QString(), 1, {});
        // A keyword with nothing left after trimming must give an empty address, which the caller
        // can tell from a real request.
        if (q.isEmpty()) {
            QVERIFY2(url.isEmpty(), url.constData());
            return;
        }
        const QUrlQuery query(QUrl(QString::fromUtf8(url)).query());
        // FullyDecoded turns the escapes back into text. QUrlQuery does not read '+' as a blank,
        // so a blank sent as '+' would fail here.
        QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QString::fromUtf8(q));
        QCOMPARE(query.queryItemValue(QStringLiteral("method")),
                 QStringLiteral("taobao.tbk.dg.material.optional.upgrade"));
    }

    void signingLeavesTheCallersListAlone()
    {
        const QList<QByteArray> p = {"app_key=1", "&sign=", "&v=2.0"};
        // A separate value to compare with: QList shares its data until one side is written to, so
        // a change to p would not show up in before.
        const QList<QByteArray> before = p;
        const QByteArray sig = RequestSigner(account).sign(p);
        QCOMPARE(p, before);
        QCOMPARE(sig.size(), 32);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(QString::fromLatin1(sig)).hasMatch());
    }

    // requestUrl() joins the entries as they come; the sorting done for the digest must not leak
    // into the address.
    void buildKeepsTheCallersOrder()
    {
        // Lists of the usual shapes are never reordered, whatever their order.
        QList<QByteArray> p = {"app_key=1", "&v=2.0", "&a=1", "&zeta=2", "&Beta=3", "&_x=4", "&sign=", "&9=z"};
        for (int round = 0; round < 20; ++round) {
            // The first entry stays in place because it alone has no leading '&'; shuffled further
            // back, it would run into the entry before it.
            QList<QByteArray> tail = p.mid(1);
            std::shuffle(tail.begin(), tail.end(), *QRandomGenerator::global());
            QList<QByteArray> list = QList<QByteArray>{p[0]} + tail;
            QCOMPARE(RequestSigner(account).requestUrl(list), m_base + joined(list));
        }
    }

    void collation_data()
    {
        // Entries are name and value already run together, as they are signed. A byte compare
        // would put "Gamma" before "alpha2", since capitals have the lower codes; a different
        // order means a different digest.
        QTest::addColumn<QList<QByteArray>>("input");
        QTest::addColumn<QList<QByteArray>>("sorted");
        // Orders a plain byte compare gets wrong: case, and the underscore before digits and letters.
        QTest::newRow("case") << QList<QByteArray>{"beta", "Alpha", "alpha2", "Gamma"}
                              << QList<QByteArray>{"Alpha", "alpha2", "beta", "Gamma"};
        // By bytes 'B' (0x42) comes before '_' (0x5F), which would put "aB" first.
        QTest::newRow("underscore before letters") << QList<QByteArray>{"aB", "a_b"} << QList<QByteArray>{"a_b", "aB"};
        QTest::newRow("underscore before digits") << QList<QByteArray>{"a1", "a_"} << QList<QByteArray>{"a_", "a1"};
        // "pageX" comes after "page_size40" by the underscore rule, yet before "parent_cid0",
        // because 'g' comes before 'r'.
        QTest::newRow("item query names")
            << QList<QByteArray>{"start_price1",
                                 "start_credit1heart",
                                 "start_commissionRate1000",
                                 "start_commissionNum5",
                                 "page_size40",
                                 "page_no1",
                                 "parent_cid0",
                                 "pageX"}
            << QList<QByteArray>{"page_no1",           "page_size40",          "pageX",
                                 "parent_cid0",        "start_commissionNum5", "start_commissionRate1000",
                                 "start_credit1heart", "start_price1"};
        // A sign entry without a value is empty once its marks are stripped; sorted first, it adds
        // nothing to the digest.
        QTest::newRow("empty first") << QList<QByteArray>{"v2.0", "", "app_key1"}
                                     << QList<QByteArray>{"", "app_key1", "v2.0"};
    }
    void collation()
    {
        QFETCH(QList<QByteArray>, input);
        QFETCH(QList<QByteArray>, sorted);
        // Sorts in place, so input itself holds the result.
        RequestSigner::sortParams(input);
        QCOMPARE(input, sorted);
    }

    // Signing drops '&', '=' and the text "sign=" even inside a value: "design=a&b" is signed as
    // "deab". "sign=" has to go before the single '=' does, or "designab" would be left. The
    // address keeps the value whole.
    void strippedCharactersAndSignInsideValues()
    {
        const QList<QByteArray> p = {"app_key=1", "&keyword=design=a&b", "&sign="};
        QCOMPARE(RequestSigner(account).sign(p), md5Upper("s3cr3tapp_key1keywordde"
                                                          "ab"));
        QCOMPARE(RequestSigner(account).requestUrl(p), m_base + "app_key=1&keyword=design=a&b&sign=");
    }

    // "Z#" in a value stands for '&' in both the signed text and the address. It has to be turned
    // back after the real '&' signs are stripped, or it would vanish with them and "ab" would be
    // signed.
    void zHashReadsAsAmpersand()
    {
        const QList<QByteArray> p = {"app_key=1", "&keyword=aZ#b", "&sign="};
        QCOMPARE(RequestSigner(account).sign(p), md5Upper("s3cr3tapp_key1keyworda&b"));
        QCOMPARE(RequestSigner(account).requestUrl(p), m_base + "app_key=1&keyword=a&b&sign=");
    }

    void emptyListGivesTheBareAddress() { QCOMPARE(RequestSigner(account).requestUrl({}), m_base); }

    // Each byte becomes '%' and two upper-case hex digits, letters and digits included, so the
    // result is three times as long as the input: "a b" gives "%61%20%62".
    void urlEncode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("chinese") << QByteArray::fromHex("E4B8AD") << QByteArray("%E4%B8%AD");
        QTest::newRow("space") << QByteArray(" ") << QByteArray("%20");
        QTest::newRow("letter") << QByteArray("A") << QByteArray("%41");
        QTest::newRow("digit") << QByteArray("7") << QByteArray("%37");
        QTest::newRow("a b") << QByteArray("a b") << QByteArray("%61%20%62");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void urlEncode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(RequestSigner::urlEncode(text), encoded);
    }

    void itemQueryKeyword()
    {
        const QList<QByteArray> p = buildItemQueryParams(account, QueryMode::Keyword, QStringLiteral("nike shoes"),
                                                         QStringLiteral("0"), 1, kStamp);
        // The positions used below rest on this list: keyword at 6, page_no at 9, sign at 11.
        QCOMPARE(p.size(), 19);
        // The blank is removed before escaping, so "nike shoes" goes out as "nikeshoes"; the
        // digest below has the same word unescaped.
        QCOMPARE(p[6], QByteArray("&keyword=%6E%69%6B%65%73%68%6F%65%73"));
        const QByteArray digested =
            "s3cr3tapp_key12000001end_commissionRate9500end_credit5goldencrownend_price500000"
            "fieldsnum_iid,title,nick,pic_url,price,click_url,commission,commission_rate,commission_num,"
            "commission_volume,shop_click_url,seller_credit_score,item_location,volume"
            "formatxmlkeywordnikeshoesmethodtaobao.taobaoke.items.getnicktessaly_demopage_no1page_size40"
            "sortcredit_descstart_commissionNum5start_commissionRate1000start_credit1heartstart_price1"
            "timestamp2010-05-01 10:00:00v2.0";
        QCOMPARE(p[11], "&sign=" + md5Upper(digested));
        const QByteArray url = RequestSigner(account).requestUrl(p);
        QVERIFY(
            url.startsWith(QByteArray(m_base + "app_key=12000001&end_commissionRate=9500&end_credit=5goldencrown")));
        QVERIFY(url.contains("&format=xml&keyword=%6E%69%6B%65%73%68%6F%65%73&method=taobao.taobaoke.items.get"));
    }

    void itemQueryEdgeCases()
    {
        const auto blank =
            buildItemQueryParams(account, QueryMode::Keyword, QStringLiteral("   "), QStringLiteral("0"), 99, kStamp);
        // Blanks alone still leave an entry with no value, so the later positions do not move. The
        // Tbk query gives no address at all for such a keyword.
        QCOMPARE(blank[6], QByteArray("&keyword="));
        QCOMPARE(blank[9], QByteArray("&page_no=99"));
        const auto chinese =
            buildItemQueryParams(account, QueryMode::Keyword, QStringLiteral("中 文"), QStringLiteral("0"), 1, kStamp);
        QCOMPARE(chinese[6], QByteArray("&keyword=%E4%B8%AD%E6%96%87"));

        // A category query puts cid in the keyword's place, between format and method, so sign
        // stays at 11. The address keeps that order, while the digest sorts cid right after
        // app_key.
        const auto cat = buildItemQueryParams(account, QueryMode::Category, QString(), QStringLiteral("16"), 3, kStamp);
        const QByteArray url = RequestSigner(account).requestUrl(cat);
        QVERIFY(url.contains("&format=xml&cid=16&method=taobao.taobaoke.items.get"));
        QVERIFY(!url.contains("keyword"));
        QVERIFY(cat[11].startsWith("&sign="));
        // cid signs between app_key and end_commissionRate.
        const QByteArray digested =
            "s3cr3tapp_key12000001cid16end_commissionRate9500end_credit5goldencrownend_price500000"
            "fieldsnum_iid,title,nick,pic_url,price,click_url,commission,commission_rate,commission_num,"
            "commission_volume,shop_click_url,seller_credit_score,item_location,volume"
            "formatxmlmethodtaobao.taobaoke.items.getnicktessaly_demopage_no3page_size40"
            "sortcredit_descstart_commissionNum5start_commissionRate1000start_credit1heartstart_price1"
            "timestamp2010-05-01 10:00:00v2.0";
        QCOMPARE(cat[11], "&sign=" + md5Upper(digested));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSigning)
#include "tst_signing.moc"
