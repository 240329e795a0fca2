// The program's HTTP client against a gateway started on a free port: the address on the wire, the
// answer whole, and each way a request fails as its own kind.
#include "api/classicdialect.h"
#include "api/platformclient.h"
#include "net/httpclient.h"
#include "tests/gatewayprocess.h"
#include "tests/testsigner.h"

#include <QtTest>

#include <pugixml.hpp>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(NetworkFailure)

class TestHttpClient : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GatewayProcess> m_gateway;

    // The category query's address as the client builds it: blank in the timestamp, unescaped.
    QByteArray categoriesUrl() const
    {
        TestCall call = TestCall::itemCats(GatewayProcess::appKey(), "0");
        QByteArray url = m_gateway->url("/router/rest?");
        const QList<QByteArray> elements = call.elements();
        const QByteArray sign = TestCall::signature(elements, GatewayProcess::appSecret());
        for (const QByteArray& e : elements)
            url += e == "&sign=" ? e + sign : e;
        return url;
    }

    QByteArray pictureUrl() const
    {
        TestCall call = TestCall::itemsCall(GatewayProcess::appKey(), "连衣裙");
        const HttpResult answer = HttpClient().fetch(m_gateway->url(call.target(GatewayProcess::appSecret())));
        pugi::xml_document doc;
        doc.load_buffer(answer.body.constData(), size_t(answer.body.size()));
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

    void init() { QVERIFY(m_gateway->clearFaults()); }

    void wireUrl_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("plain") << QByteArray("http://h/router/rest?a=1&b=x.y,z")
                               << QByteArray("http://h/router/rest?a=1&b=x.y,z");
        QTest::newRow("blank") << QByteArray("timestamp=2010-05-01 10:00:00")
                               << QByteArray("timestamp=2010-05-01%2010:00:00");
        QTest::newRow("UTF-8 nick") << QByteArray("nick=中") << QByteArray("nick=%E4%B8%AD");
        QTest::newRow("already encoded stays")
            << QByteArray("keyword=%E4%B8%AD%20") << QByteArray("keyword=%E4%B8%AD%20");
        QTest::newRow("reserved characters stay")
            << QByteArray("a=b&c=d?e#f+g/h:i@j%") << QByteArray("a=b&c=d?e#f+g/h:i@j%");
        QTest::newRow("control characters") << QByteArray("a=\t\n\x7F") << QByteArray("a=%09%0A%7F");
        QTest::newRow("high bytes") << QByteArray("\x80\xFF") << QByteArray("%80%FF");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void wireUrl()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, wire);
        QCOMPARE(HttpClient::wireUrl(url), wire);
    }

    // A signed call with a blank in its timestamp goes through, and the body comes whole (the answer's
    // trailing comment included).
    void loadsPlatformAnswer()
    {
        HttpClient client;
        const HttpResult result = client.fetch(categoriesUrl());
        QVERIFY2(result.ok(), qPrintable(result.message));
        QCOMPARE(result.httpStatus, 200);
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(result.body.constData(), size_t(result.body.size())));
        QCOMPARE(QByteArray(doc.document_element().name()), QByteArray("itemcats_get_response"));
        QVERIFY(std::distance(doc.document_element().child("item_cats").children("item_cat").begin(),
                              doc.document_element().child("item_cats").children("item_cat").end()) >= 30);
        QVERIFY(m_gateway->logLines().last().value("signature_ok").toBool());
        QVERIFY(result.body.endsWith("-->"));
    }

    // The query reaches the server byte for byte as the client encoded it: raw bytes escaped, the
    // escapes and reserved characters of the built address left as they are, so the signature holds.
    void queryGoesOnTheWireAsBuilt()
    {
        TestCall call = TestCall::itemsCall(GatewayProcess::appKey(), "连衣裙");
        call.set("nick", "淘客 小二");
        const QByteArray sign = TestCall::signature(call.elements(), GatewayProcess::appSecret());
        QByteArray query;
        for (const QByteArray& e : call.elements()) {
            if (e == "&sign=")
                query += e + sign;
            else if (e.startsWith("&keyword="))
                query += "&keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99"; // percent-encoded by itself
            else
                query += e; // the nick raw UTF-8 with a blank
        }
        if (query.startsWith('&'))
            query.remove(0, 1);
        HttpClient client;
        const HttpResult result = client.fetch(m_gateway->url("/router/rest?" + query));
        QVERIFY2(result.ok(), qPrintable(result.message));
        const QJsonObject logged = m_gateway->logLines().last();
        QCOMPARE(logged.value("raw_query").toString().toLatin1(), HttpClient::wireUrl(query));
        QCOMPARE(logged.value("params").toObject().value("nick").toString(), QStringLiteral("淘客 小二"));
        QVERIFY(logged.value("signature_ok").toBool());
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<NetworkFailure>("failure");
        QTest::addColumn<QString>("inMessage");
        QTest::newRow("hang ends at the time-out")
            << QByteArray("hang") << 1 << NetworkFailure::TimedOut << QStringLiteral("Timed out");
        QTest::newRow("HTTP 500") << QByteArray("500") << 1 << NetworkFailure::HttpStatus
                                  << QStringLiteral("HTTP status 500");
        // A GET whose connection closed before any answer is sent again on a new one, as browsers do:
        // only a server that keeps closing it fails the request.
        QTest::newRow("reset every time")
            << QByteArray("reset") << 0 << NetworkFailure::NoAnswer << QStringLiteral("Could not load");
        QTest::newRow("truncated body") << QByteArray("truncate") << 1 << NetworkFailure::NoAnswer
                                        << QStringLiteral("Could not load");
        QTest::newRow("over the cap, length declared")
            << QByteArray("oversize") << 1 << NetworkFailure::TooLarge << QStringLiteral("larger than");
        QTest::newRow("over the cap, chunked")
            << QByteArray("oversize-chunked") << 1 << NetworkFailure::TooLarge << QStringLiteral("larger than");
        QTest::newRow("too many redirects")
            << QByteArray("redirect") << 0 << NetworkFailure::RedirectRefused << QStringLiteral("Could not load");
    }

    void failures()
    {
        QFETCH(QByteArray, kind);
        QFETCH(int, count);
        QFETCH(NetworkFailure, failure);
        QFETCH(QString, inMessage);
        QVERIFY(m_gateway->addFault(kind, "/router/rest", count));
        NetworkLimits limits;
        // Short for the hang, which only the time-out ends; long enough for the others on a busy machine.
        limits.totalTimeoutMs = kind == "hang" ? 1500 : 20000;
        limits.maxBodyBytes = 1024 * 1024;
        limits.maxRedirects = 5;
        HttpClient client(limits);
        const HttpResult result = client.fetch(categoriesUrl());
        QCOMPARE(result.failure, failure);
        QVERIFY(result.body.isEmpty());
        QVERIFY2(result.message.contains(inMessage), qPrintable(result.message));
        // The address is named without its query, which carries the signature.
        QVERIFY2(result.message.contains(QStringLiteral("/router/rest")), qPrintable(result.message));
        QVERIFY2(!result.message.contains(QStringLiteral("sign=")), qPrintable(result.message));
        QCOMPARE(result.httpStatus, failure == NetworkFailure::HttpStatus ? 500 : result.httpStatus);
        // The server was there: nothing says it is out of reach.
        QVERIFY(!result.hostUnreachable());

        // The same client works again once the fault is gone.
        QVERIFY(m_gateway->clearFaults());
        const HttpResult again = client.fetch(categoriesUrl());
        QVERIFY2(again.ok(), qPrintable(again.message));
    }

    // A server out of reach: refused at once, or a connection that never comes within the connect
    // time-out, far inside the total one.
    void unreachableServer_data()
    {
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<NetworkFailure>("failure");
        QTest::newRow("connection refused") << true << NetworkFailure::NoAnswer;
        QTest::newRow("connect times out") << false << NetworkFailure::TimedOut;
    }
    void unreachableServer()
    {
        QFETCH(bool, refuses);
        QFETCH(NetworkFailure, failure);
        // A listener that never accepts, with its queue full: the kernel drops further connection attempts.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 0) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        std::vector<int> fillers;
        for (int i = 0; i < 3; ++i) {
            fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        const int port = refuses ? closedPortNumber() : ntohs(address.sin_port);
        NetworkLimits limits;
        limits.connectTimeoutMs = 300;
        limits.totalTimeoutMs = 60000;
        HttpClient client(limits);
        QElapsedTimer clock;
        clock.start();
        const HttpResult result = client.fetch("http://127.0.0.1:" + QByteArray::number(port) + "/router/rest?a=1");
        for (int fd : fillers)
            ::close(fd);
        ::close(listener);
        QCOMPARE(result.failure, failure);
        QVERIFY(result.hostUnreachable());
        QVERIFY2(result.message.contains(QStringLiteral("/router/rest")), qPrintable(result.message));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // An answer that is not XML fails the platform request with the reason, not the network.
    void notXml()
    {
        PlatformClient client(std::make_shared<ClassicDialect>(), NetworkLimits(), QStringLiteral("http"));
        QSignalSpy finished(&client, &PlatformClient::finished);
        const quint64 id = client.requestItems(pictureUrl());
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toULongLong(), id);
        const auto result = finished.first().at(1).value<PlatformResult>();
        QCOMPARE(result.outcome, PlatformResult::Outcome::Failed);
        QCOMPARE(result.networkFailure, NetworkFailure::None);
        QVERIFY2(result.failure.contains(QStringLiteral("not well-formed XML")), qPrintable(result.failure));
    }

    void redirectsAreFollowed()
    {
        QVERIFY(m_gateway->addFault("redirect", "/router/rest", 3));
        const HttpResult result = HttpClient().fetch(categoriesUrl());
        QVERIFY2(result.ok(), qPrintable(result.message));
        QVERIFY(result.redirects > 0);
        QVERIFY(result.body.contains("itemcats_get_response"));
        QCOMPARE(m_gateway->stats().value("faults").toArray().first().toObject().value("hits").toInt(), 3);
    }

    void bodyJustUnderTheCap()
    {
        const QByteArray url = pictureUrl();
        const QByteArray picture = HttpClient().fetch(url).body;
        QVERIFY(picture.startsWith("\xFF\xD8\xFF"));
        NetworkLimits exact;
        exact.maxBodyBytes = picture.size();
        QCOMPARE(HttpClient(exact).fetch(url).body, picture);
        NetworkLimits under;
        under.maxBodyBytes = picture.size() - 1;
        QCOMPARE(HttpClient(under).fetch(url).failure, NetworkFailure::TooLarge);
    }

    // One client keeps its connection: a whole list of pictures, one after another, over one connection.
    void oneConnectionForManyLoads()
    {
        const QByteArray url = pictureUrl();
        HttpClient client;
        QVERIFY(client.fetch(url).ok());
        const int before = m_gateway->stats().value("connections").toInt();
        for (int i = 0; i < 20; ++i)
            QVERIFY(!client.fetch(url).body.isEmpty());
        // The stats request itself is the one new connection.
        QCOMPARE(m_gateway->stats().value("connections").toInt(), before + 1);
    }

    // The user's proxy settings are honoured: with http_proxy set, a request for another host goes to
    // the proxy (the gateway stands in for one and logs the address it was asked for), while a host
    // that no_proxy names is reached directly.
    void systemProxyIsHonoured()
    {
        const auto restore = qScopeGuard([] {
            qunsetenv("http_proxy");
            qunsetenv("no_proxy");
        });
        qputenv("http_proxy", "http://" + m_gateway->host());
        HttpClient client;
        client.fetch("http://tessaly-proxied.invalid/router/rest?a=1");
        QVERIFY(!m_gateway->logLines().isEmpty());
        const QString asked = m_gateway->logLines().last().value("path").toString();
        QVERIFY2(asked.contains(QStringLiteral("tessaly-proxied.invalid")), qPrintable(asked));

        qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(closedPortNumber()));
        qputenv("no_proxy", "localhost,127.0.0.1");
        const HttpResult direct = client.fetch(categoriesUrl());
        QVERIFY2(direct.ok(), qPrintable(direct.message));
    }

    // An aborted request ends at once, although the server never answers, and its function is never
    // called; the result comes later than get, never from within it.
    void abortedRequestIsNeverDelivered()
    {
        QVERIFY(m_gateway->addFault("hang", "/router/rest", 1));
        HttpClient client;
        int called = 0;
        const HttpClient::RequestId hung = client.get(categoriesUrl(), [&called](const HttpResult&) { ++called; });
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway->stats().value("active").toInt() > 0, true, 15000);
        client.abort(hung);
        QVERIFY(!client.isRunning(hung));
        QCOMPARE(client.runningRequests(), 0);
        std::optional<HttpResult> next;
        client.get(categoriesUrl(), [&next](const HttpResult& result) { next = result; });
        QVERIFY(!next);
        QTRY_VERIFY_WITH_TIMEOUT(next.has_value(), 30000);
        QVERIFY2(next->ok(), qPrintable(next->message));
        QCOMPARE(called, 0);
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
