// The client core against the gateway over HTTPS: the listing and the thumbnails with a trusted
// bundle of our own, and each way a secure connection is refused.
#include "api/classicdialect.h"
#include "net/httpclient.h"
#include "tests/gatewayprocess.h"
#include "tests/testsigner.h"
#include "tests/tlsauthority.h"
#include "thumbnails/thumbnailcache.h"
#include "thumbnails/thumbnailfetcher.h"

#include <QtTest>

#include <pugixml.hpp>

#include <memory>
#include <mutex>

namespace {

// The rows of one answer, as the list would take them.
struct CollectingSink : ItemSink {
    QList<ThumbnailRequest> requests;
    void beginList() override {}
    void addNode(const QString&) override {}
    void addItem(std::unique_ptr<Item>, ThumbnailRequest request) override { requests.append(std::move(request)); }
    void endList() override {}
};

// Set for a run of this program inside a mount namespace of its own, in which the system's store of
// authorities may be replaced.
constexpr char kOwnSystemStore[] = "TESSALY_TEST_OWN_SYSTEM_STORE";

// The system's store of authorities on Debian, as the TLS library reads it: the folder of certificates
// named by their hashes, and the bundle made from them.
constexpr char kSystemCaFolder[] = "/etc/ssl/certs";
constexpr char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// Loads an answer and parses it; the document stays empty when the load failed.
HttpResult loadDocument(const NetworkLimits& limits, const QByteArray& url, pugi::xml_document& doc)
{
    doc.reset();
    const HttpResult result = HttpClient(limits).fetch(url);
    if (result.ok())
        doc.load_buffer(result.body.constData(), size_t(result.body.size()));
    return result;
}

// Runs a command to its end; empty when it succeeded, else what it said.
QString runCommand(const QString& program, const QStringList& args,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString out = QString::fromLocal8Bit(p.readAll());
        return QStringLiteral("%1 %2 failed: %3 %4").arg(program, args.join(u' '), p.errorString(), out);
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(NetworkFailure)

class TestTls : public QObject {
    Q_OBJECT

private:
    TlsAuthority m_authority;
    std::unique_ptr<GatewayProcess> m_gateway;   // certificate for 127.0.0.1 and localhost
    std::unique_ptr<GatewayProcess> m_otherName; // certificate for another host name only

    static QByteArray itemsUrl(const GatewayProcess& gateway, const QByteArray& host = {})
    {
        const TestCall call = TestCall::itemsCall(GatewayProcess::appKey(), "连衣裙");
        return "https://" + (host.isEmpty() ? gateway.host() : host) + call.target(GatewayProcess::appSecret());
    }

    NetworkLimits trusting() const
    {
        NetworkLimits limits;
        limits.caFile = m_authority.caFile();
        return limits;
    }

    static int pictureRequests(const GatewayProcess& gateway)
    {
        int count = 0;
        for (const QJsonObject& line : gateway.logLines())
            count += line.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/pic/"));
        return count;
    }

    // Runs one list of pictures into folder until it has ended; returns how many were reported ready.
    static int fetchAll(const QList<ThumbnailRequest>& requests, const QString& folder, const NetworkLimits& limits)
    {
        HttpClient http(limits);
        ThumbnailCache cache(folder + u'/', &http);
        auto ready = std::make_shared<std::atomic<int>>(0);
        cache.setThumbnailReady(QSize(8, 8), [ready](const QString&, const QImage&) { ++*ready; });
        ThumbnailFetcher* list = cache.newFetcher();
        for (const ThumbnailRequest& r : requests)
            list->enqueue(r);
        list->start();
        if (!QTest::qWaitFor([&] { return cache.runningFetchers() == 0; }, 60000))
            return -1;
        return ready->load();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_authority.create(), qPrintable(m_authority.error()));
        QVERIFY2(m_authority.issue(QStringLiteral("server"),
                                   {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")}),
                 qPrintable(m_authority.error()));
        QVERIFY2(m_authority.issue(QStringLiteral("other"), {QStringLiteral("DNS:other.example")}),
                 qPrintable(m_authority.error()));
        m_gateway = std::make_unique<GatewayProcess>(
            QStringList{QStringLiteral("--tls-cert"), m_authority.certFile(QStringLiteral("server")),
                        QStringLiteral("--tls-key"), m_authority.keyFile(QStringLiteral("server")),
                        QStringLiteral("--fault"), QStringLiteral("plain-redirect:/downgrade/")});
        QVERIFY2(m_gateway->start(), qPrintable(m_gateway->error()));
        m_otherName = std::make_unique<GatewayProcess>(
            QStringList{QStringLiteral("--tls-cert"), m_authority.certFile(QStringLiteral("other")),
                        QStringLiteral("--tls-key"), m_authority.keyFile(QStringLiteral("other"))});
        QVERIFY2(m_otherName->start(), qPrintable(m_otherName->error()));
    }

    // Stopped here, inside the suite, so that a sanitizer report of a gateway fails it.
    void cleanupTestCase()
    {
        m_gateway->stop();
        m_otherName->stop();
    }

    // With the authority's bundle the list reads whole over HTTPS, its pictures are https too, and
    // every thumbnail reaches the cache.
    void listsAndCachesOverTls_data()
    {
        QTest::addColumn<QByteArray>("host"); // empty: 127.0.0.1:PORT
        QTest::newRow("by address") << QByteArray();
        QTest::newRow("by name") << QByteArray("localhost");
    }
    void listsAndCachesOverTls()
    {
        QFETCH(QByteArray, host);
        const QByteArray address = host.isEmpty() ? QByteArray() : host + ':' + QByteArray::number(m_gateway->port());
        pugi::xml_document doc;
        const HttpResult loaded = loadDocument(trusting(), itemsUrl(*m_gateway, address), doc);
        QVERIFY2(loaded.ok(), qPrintable(loaded.message));
        CollectingSink sink;
        ClassicDialect().readItems(doc, sink, QStringLiteral("https"));
        QCOMPARE(sink.requests.size(), 40);
        for (const ThumbnailRequest& r : std::as_const(sink.requests))
            QVERIFY2(r.pictureUrl.startsWith(QStringLiteral("https://")), qPrintable(r.pictureUrl));
        const pugi::xml_node first = doc.document_element().child("taobaoke_items").child("taobaoke_item");
        QVERIFY(QByteArray(first.child_value("click_url")).startsWith("https://"));
        QVERIFY(QByteArray(first.child_value("shop_click_url")).startsWith("https://"));

        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        QCOMPARE(fetchAll(sink.requests, cache.path(), trusting()), 40);
        QCOMPARE(QDir(cache.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 40);
    }

    // Each refusal names the server and the reason, and is told apart from a server that does not answer.
    void refusedConnections_data()
    {
        QTest::addColumn<bool>("otherName");
        QTest::addColumn<bool>("withBundle");
        QTest::addColumn<QByteArray>("target"); // empty: the item list
        QTest::addColumn<QString>("reason");
        QTest::addColumn<NetworkFailure>("failure");
        QTest::addColumn<QSslError::SslError>("check"); // a check that failed; NoError: none was made
        QTest::newRow("system authorities only")
            << false << false << QByteArray() << QStringLiteral("certificate not trusted") << NetworkFailure::Tls
            << QSslError::UnableToGetLocalIssuerCertificate;
        QTest::newRow("certificate for another name")
            << true << true << QByteArray() << QStringLiteral("host name does not match") << NetworkFailure::Tls
            << QSslError::HostNameMismatch;
        QTest::newRow("redirect to plain http") << false << true << QByteArray("/downgrade/list")
                                                << QStringLiteral("redirect from https to plain http refused")
                                                << NetworkFailure::RedirectRefused << QSslError::NoError;
    }
    void refusedConnections()
    {
        QFETCH(bool, otherName);
        QFETCH(bool, withBundle);
        QFETCH(QByteArray, target);
        QFETCH(QString, reason);
        QFETCH(NetworkFailure, failure);
        QFETCH(QSslError::SslError, check);
        const GatewayProcess& gateway = otherName ? *m_otherName : *m_gateway;
        const QByteArray url = target.isEmpty() ? itemsUrl(gateway) : "https://" + gateway.host() + target;
        const QString host = QString::fromLatin1(gateway.host());
        pugi::xml_document doc;
        const HttpResult result = loadDocument(withBundle ? trusting() : NetworkLimits{}, url, doc);
        QCOMPARE(result.failure, failure);
        QVERIFY(!doc.first_child());
        QCOMPARE(result.tlsReason, reason);
        QCOMPARE(result.tlsHost, host);
        QCOMPARE(result.message, QStringLiteral("The secure connection to %1 failed: %2.").arg(host, reason));
        // The checks that failed come with the failure, as the TLS library named them.
        QCOMPARE(check == QSslError::NoError, result.sslErrors.isEmpty());
        if (check != QSslError::NoError)
            QVERIFY(std::any_of(result.sslErrors.begin(), result.sslErrors.end(),
                                [check](const QSslError& e) { return e.error() == check; }));
    }

    // A list without the bundle stores nothing and stops at the server's first picture instead of
    // trying every handshake of the list.
    void untrustedPicturesAreNotFetched()
    {
        pugi::xml_document doc;
        QVERIFY(loadDocument(trusting(), itemsUrl(*m_gateway), doc).ok());
        CollectingSink sink;
        ClassicDialect().readItems(doc, sink, QStringLiteral("https"));
        QVERIFY(sink.requests.size() > 1);

        const int before = pictureRequests(*m_gateway);
        QTemporaryDir cache;
        QCOMPARE(fetchAll(sink.requests, cache.path(), NetworkLimits{}), 0);
        QVERIFY(QDir(cache.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
        QCOMPARE(pictureRequests(*m_gateway), before); // no request got past a handshake
    }

    // With a bundle of its own the client trusts that bundle alone: a server vouched for by an authority
    // of the system's store is refused, for the platform's answers and for the pictures, while without
    // the bundle the same server is trusted. The system's store is a real one: this function runs again
    // in a user and mount namespace of its own, where a test authority is mounted over the system's.
    void bundleReplacesTheSystemAuthorities()
    {
        if (!qEnvironmentVariableIsSet(kOwnSystemStore)) {
            const QStringList namespaceArgs{QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                            QStringLiteral("--mount")};
            if (const QString why =
                    runCommand(QStringLiteral("unshare"), namespaceArgs + QStringList{QStringLiteral("true")});
                !why.isEmpty())
                QSKIP(qPrintable(QStringLiteral("no mount namespace of our own here: ") + why));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kOwnSystemStore), QStringLiteral("1"));
            const QString why = runCommand(
                QStringLiteral("unshare"),
                namespaceArgs + QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("-maxwarnings"),
                                            QStringLiteral("0"), QString::fromLatin1(QTest::currentTestFunction())},
                env);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            return;
        }

        // The system's store: one authority of the test's, in the bundle and the folder the TLS library reads.
        // Named apart from the suite's authority: an authority of the bundle with the issuer's name
        // would be tried, and fail, before any other.
        TlsAuthority system;
        QVERIFY2(system.create(QStringLiteral("Tessaly test system authority")), qPrintable(system.error()));
        QVERIFY2(system.issue(QStringLiteral("server"), {QStringLiteral("IP:127.0.0.1")}), qPrintable(system.error()));
        const QString bundle = QString::fromLatin1(kSystemCaBundle);
        const QString folder = QString::fromLatin1(kSystemCaFolder);
        QVERIFY2(QFileInfo(folder).isDir(), "no system store of authorities");
        QTemporaryDir store;
        QVERIFY(store.isValid());
        const QString storedBundle =
            store.filePath(QFileInfo(bundle.isEmpty() ? QStringLiteral("ca.pem") : bundle).fileName());
        QVERIFY(QFile::copy(system.caFile(), storedBundle));
        QCOMPARE(runCommand(QStringLiteral("openssl"), {QStringLiteral("rehash"), store.path()}), QString());
        if (!folder.isEmpty())
            QCOMPARE(runCommand(QStringLiteral("mount"), {QStringLiteral("--bind"), store.path(), folder}), QString());
        if (!bundle.isEmpty() && QFileInfo(bundle).path() != QDir::cleanPath(folder))
            QCOMPARE(runCommand(QStringLiteral("mount"), {QStringLiteral("--bind"), storedBundle, bundle}), QString());

        GatewayProcess gateway({QStringLiteral("--tls-cert"), system.certFile(QStringLiteral("server")),
                                QStringLiteral("--tls-key"), system.keyFile(QStringLiteral("server"))});
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));

        // Without a bundle the system's authority vouches for the server: the store is the one in use.
        pugi::xml_document doc;
        const HttpResult trusted = loadDocument(NetworkLimits{}, itemsUrl(gateway), doc);
        QVERIFY2(trusted.ok(), qPrintable(trusted.message));
        CollectingSink sink;
        ClassicDialect().readItems(doc, sink, QStringLiteral("https"));
        QCOMPARE(sink.requests.size(), 40);
        QTemporaryDir systemCache;
        QCOMPARE(fetchAll(sink.requests, systemCache.path(), NetworkLimits{}), 40);

        // With the bundle it does not.
        const HttpResult refused = loadDocument(trusting(), itemsUrl(gateway), doc);
        QCOMPARE(refused.failure, NetworkFailure::Tls);
        QCOMPARE(refused.tlsReason, QStringLiteral("certificate not trusted"));
        const int before = pictureRequests(gateway);
        QTemporaryDir cache;
        QCOMPARE(fetchAll(sink.requests, cache.path(), trusting()), 0);
        QVERIFY(QDir(cache.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
        QCOMPARE(pictureRequests(gateway), before);
        gateway.stop();
    }

    // A certificate the gateway cannot serve stops it at the start with the reason.
    void gatewayRefusesUnusableCertificates_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such certificate")
            << QStringLiteral("missing") << QStringLiteral("server") << QStringLiteral("cannot use the certificate");
        QTest::newRow("key of another certificate")
            << QStringLiteral("server") << QStringLiteral("other") << QStringLiteral("cannot use the key");
        QTest::newRow("certificate without its key")
            << QStringLiteral("server") << QString() << QStringLiteral("--tls-cert and --tls-key go together");
    }
    void gatewayRefusesUnusableCertificates()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QString, message);
        QStringList args{QStringLiteral("--tls-cert"), m_authority.certFile(cert)};
        if (!key.isEmpty())
            args << QStringLiteral("--tls-key") << m_authority.keyFile(key);
        GatewayProcess gateway(args);
        QVERIFY(!gateway.start());
        QVERIFY2(gateway.error().contains(message), qPrintable(gateway.error()));
    }

    // The bundle named in site.ini reaches the client's limits as the path to open.
    void limitsCarryTheBundle()
    {
        SiteSettings site;
        site.caFile = QStringLiteral("ca.pem");
        site.caFilePath = QStringLiteral("/app/ca.pem");
        QCOMPARE(NetworkLimits::fromSite(site).caFile, QStringLiteral("/app/ca.pem"));
        QVERIFY(NetworkLimits::fromSite(SiteSettings{}).caFile.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTls)
#include "tst_tls.moc"
