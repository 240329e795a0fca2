/*
 * Tests DocumentLoader over HTTP against a gateway process that is started once and shared by the
 * tests. A test typically builds a signed address with TestCall, loads it, and then checks the
 * parsed document, the thrown TessalyError, or the gateway's own log and counters. To make a load
 * hang, break off or be redirected, a test first registers a fault with the gateway; faults are
 * cleared again before the next test begins. The wireUrl cases send nothing themselves and compare
 * bytes only.
 */
#include "api/documentloader.h"
#include "store/errors.h"
#include "tests/gatewayprocess.h"
#include "tests/testsigner.h"

#include <QtTest>

#include <memory>

class TestDocumentLoader : public QObject {
    Q_OBJECT

private:
    // One process serves all the tests, so a test reads the last log line, or compares two
    // connection counts, to leave out what earlier tests caused.
    std::unique_ptr<GatewayProcess> m_gateway;

    // The category query's address as the client builds it: blank in the timestamp, unescaped.
    QByteArray categoriesUrl() const
    {
        TestCall call = TestCall::itemCats(GatewayProcess::appKey(), "0");
        QByteArray url = m_gateway->url("/router/rest?");
        const QList<QByteArray> elements = call.elements();
        const QByteArray sign = TestCall::signature(elements, GatewayProcess::appSecret());
        // The signature is computed from the complete element list first, then placed right after
        // the "&sign=" element, where the list holds no value for it.
        for (const QByteArray& e : elements)
            url += e == "&sign=" ? e + sign : e;
        return url;
    }

    // Runs an item search with a loader of its own and takes the first item's pic_url plus a
    // suffix. It needs the gateway running and throws if the search fails. A missing element does
    // not throw: pugixml then gives an empty string, and the result is just "_b.jpg".
    QByteArray pictureUrl() const
    {
        pugi::xml_document doc;
        TestCall call = TestCall::itemsCall(GatewayProcess::appKey(), "连衣裙");
        DocumentLoader loader;
        loader.load(m_gateway->url(call.target(GatewayProcess::appSecret())), doc);
        return doc.document_element().child("taobaoke_items").child("taobaoke_item").child_value("pic_url") +
               QByteArray("_b.jpg");
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(m_gateway->start(), qPrintable(m_gateway->error()));
    }

    // Stopped here, inside the suite, so that a sanitizer report of the gateway fails it.
    void cleanupTestCase() { m_gateway->stop(); }

    // Runs before each data row as well as each plain test, so a fault left behind by a failed one
    // cannot spoil the next.
    void init() { QVERIFY(m_gateway->clearFaults()); }

    // The rule the rows pin down: printable ASCII passes unchanged, while blanks, control
    // characters, 0x7F and bytes from 0x80 up become a percent sign and two upper-case hex digits.
    void wireUrl_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("plain") << QByteArray("http://h/router/rest?a=1&b=x.y,z")
                               << QByteArray("http://h/router/rest?a=1&b=x.y,z");
        QTest::newRow("blank") << QByteArray("timestamp=2010-05-01 10:00:00")
                               << QByteArray("timestamp=2010-05-01%2010:00:00");
        // One character, three UTF-8 bytes, three escapes: encoding works on bytes, not
        // characters.
        QTest::newRow("UTF-8 nick") << QByteArray("nick=中") << QByteArray("nick=%E4%B8%AD");
        QTest::newRow("already encoded stays")
            << QByteArray("keyword=%E4%B8%AD%20") << QByteArray("keyword=%E4%B8%AD%20");
        // The lone percent sign at the end stays as well. Escaping it would encode the row above
        // twice, turning %E4 into %25E4.
        QTest::newRow("reserved characters stay")
            << QByteArray("a=b&c=d?e#f+g/h:i@j%") << QByteArray("a=b&c=d?e#f+g/h:i@j%");
        QTest::newRow("control characters") << QByteArray("a=\t\n\x7F") << QByteArray("a=%09%0A%7F");
        // These bytes are negative where char is signed, so a plain comparison with 0x7F would
        // miss them. They are not valid UTF-8 either, and still have to be escaped one by one.
        QTest::newRow("high bytes") << QByteArray("\x80\xFF") << QByteArray("%80%FF");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void wireUrl()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, wire);
        QCOMPARE(DocumentLoader::wireUrl(url), wire);
    }

    // A signed call with a blank in its timestamp goes through, and the answer's trailing comment
    // does not stop the parse.
    void loadsPlatformAnswer()
    {
        DocumentLoader loader;
        pugi::xml_document doc;
        loader.load(categoriesUrl(), doc);
        QCOMPARE(QByteArray(doc.document_element().name()), QByteArray("itemcats_get_response"));
        QVERIFY(std::distance(doc.document_element().child("item_cats").children("item_cat").begin(),
                              doc.document_element().child("item_cats").children("item_cat").end()) >= 30);
        QVERIFY(m_gateway->logLines().last().value("signature_ok").toBool());
        // The comment after the root element is in the body the loader read.
        QVERIFY(loader.fetch(categoriesUrl()).endsWith("-->"));
    }

    void keywordAndNickOnTheWire()
    {
        TestCall call = TestCall::itemsCall(GatewayProcess::appKey(), "连衣裙");
        call.set("nick", "淘客 小二");
        // The client's address: keyword percent-encoded by itself, the nick raw UTF-8 with a blank.
        const QByteArray sign = TestCall::signature(call.elements(), GatewayProcess::appSecret());
        QByteArray url = m_gateway->url("/router/rest?");
        for (const QByteArray& e : call.elements()) {
            if (e == "&sign=")
                url += e + sign;
            else if (e.startsWith("&keyword="))
                url += "&keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99";
            else
                url += e;
        }
        DocumentLoader loader;
        pugi::xml_document doc;
        loader.load(url, doc);
        QCOMPARE(QByteArray(doc.document_element().name()), QByteArray("taobaoke_items_get_response"));
        // A missing total_results reads as an empty string, which toInt() turns into 0, so that
        // fails here too.
        QVERIFY(QByteArray(doc.document_element().child_value("total_results")).toInt() > 40);
        const QJsonObject logged = m_gateway->logLines().last();
        QCOMPARE(logged.value("params").toObject().value("nick").toString(), QStringLiteral("淘客 小二"));
        QVERIFY(logged.value("signature_ok").toBool());
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("inMessage");
        QTest::newRow("hang ends at the time-out") << QByteArray("hang") << 1 << QStringLiteral("Timed out");
        QTest::newRow("HTTP 500") << QByteArray("500") << 1 << QStringLiteral("HTTP status 500");
        QTest::newRow("reset") << QByteArray("reset") << 1 << QStringLiteral("Could not load");
        QTest::newRow("truncated body") << QByteArray("truncate") << 1 << QStringLiteral("Could not load");
        // With a declared length the excess is known before the body arrives; a chunked answer
        // declares none, so the loader has to count what it receives.
        QTest::newRow("over the cap, length declared") << QByteArray("oversize") << 1 << QStringLiteral("larger than");
        QTest::newRow("over the cap, chunked") << QByteArray("oversize-chunked") << 1 << QStringLiteral("larger than");
        // The row can pass only if a count of 0 keeps the redirects coming past the limit of 5 set
        // in failures().
        QTest::newRow("too many redirects") << QByteArray("redirect") << 0 << QStringLiteral("Could not load");
    }

    void failures()
    {
        QFETCH(QByteArray, kind);
        QFETCH(int, count);
        QFETCH(QString, inMessage);
        QVERIFY(m_gateway->addFault(kind, "/router/rest", count));
        LoaderOptions options;
        // Short, so that the hang row ends after about a second and a half.
        options.totalTimeoutMs = 1500;
        options.maxBodyBytes = 1024 * 1024;
        options.maxRedirects = 5;
        DocumentLoader loader(options);
        pugi::xml_document doc;
        // Gives the document old content, so that the check for an empty document after the
        // failure proves that load() cleared it.
        doc.append_child("left_from_before");
        try {
            loader.load(categoriesUrl(), doc);
            QFAIL("the load did not fail");
        } catch (const TessalyError& e) {
            QVERIFY2(e.message().contains(inMessage), qPrintable(e.message()));
            // The address is named without its query, which carries the signature.
            QVERIFY2(e.message().contains(QStringLiteral("/router/rest")), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(QStringLiteral("sign=")), qPrintable(e.message()));
        }
        QVERIFY(!doc.first_child());

        // The same loader works again once the fault is gone.
        QVERIFY(m_gateway->clearFaults());
        loader.load(categoriesUrl(), doc);
        QCOMPARE(QByteArray(doc.document_element().name()), QByteArray("itemcats_get_response"));
    }

    void connectionRefused()
    {
        DocumentLoader loader;
        pugi::xml_document doc;
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(closedPortNumber()) + "/router/rest?a=1";
        // Checks the exception type only; the message is left open.
        QVERIFY_THROWS_EXCEPTION(TessalyError, loader.load(url, doc));
    }

    void notXml()
    {
        DocumentLoader loader;
        pugi::xml_document doc;
        try {
            // pictureUrl() does a load of its own inside this try block, and an error from it
            // lands in the same handler. The message check tells a failed search, such as an HTTP
            // error, from the parse error wanted here.
            loader.load(pictureUrl(), doc);
            QFAIL("a JPEG parsed as XML");
        } catch (const TessalyError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("not well-formed XML")), qPrintable(e.message()));
        }
        QVERIFY(!doc.first_child());
    }

    void redirectsAreFollowed()
    {
        // Three redirects, then the real answer: the default options have to allow at least three
        // hops.
        QVERIFY(m_gateway->addFault("redirect", "/router/rest", 3));
        DocumentLoader loader;
        pugi::xml_document doc;
        loader.load(categoriesUrl(), doc);
        QCOMPARE(QByteArray(doc.document_element().name()), QByteArray("itemcats_get_response"));
        // init() emptied the fault list, so the first entry is the one added above. Three hits
        // show that the load really went through every redirect.
        QCOMPARE(m_gateway->stats().value("faults").toArray().first().toObject().value("hits").toInt(), 3);
    }

    void bodyJustUnderTheCap()
    {
        const QByteArray url = pictureUrl();
        const QByteArray picture = DocumentLoader().fetch(url);
        // Makes sure that a JPEG came back and not an error page, since its size sets both limits
        // below.
        QVERIFY(picture.startsWith("\xFF\xD8\xFF"));
        LoaderOptions exact;
        // The cap is inclusive: a body of exactly maxBodyBytes loads, and a cap one byte smaller
        // makes the same body fail.
        exact.maxBodyBytes = picture.size();
        QCOMPARE(DocumentLoader(exact).fetch(url), picture);
        LoaderOptions under;
        under.maxBodyBytes = picture.size() - 1;
        QVERIFY_THROWS_EXCEPTION(TessalyError, DocumentLoader(under).fetch(url));
    }

    // One handle keeps its connection: a whole list of pictures over one connection.
    void oneConnectionForManyLoads()
    {
        const QByteArray url = pictureUrl();
        DocumentLoader loader;
        // Opens the loader's connection before the count is taken, so that it is already part of
        // the starting number.
        loader.fetch(url);
        // This count includes its own request. If it is 3, twenty loads over the kept connection
        // add nothing and the second stats request makes it 4; a new connection for each load
        // would give 24.
        const int before = m_gateway->stats().value("connections").toInt();
        for (int i = 0; i < 20; ++i)
            QVERIFY(!loader.fetch(url).isEmpty());
        // The stats request itself is the one new connection.
        QCOMPARE(m_gateway->stats().value("connections").toInt(), before + 1);
    }
};

// Provides a main() with a core application only, so the suite runs without a display. The class
// is declared in a .cpp file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestDocumentLoader)
#include "tst_documentloader.moc"
