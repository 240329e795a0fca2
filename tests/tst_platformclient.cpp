// The platform layer: both dialects through the one interface, against saved answers and the real
// gateway in each dialect, and the client that runs requests off the asking thread.
#include "api/classicdialect.h"
#include "api/platformclient.h"
#include "api/platformdialect.h"
#include "tests/gatewayprocess.h"

#include <QRegularExpression>
#include <QtTest>
#include <pugixml.hpp>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(PlatformResult::Outcome)
Q_DECLARE_METATYPE(PlatformApi)
Q_DECLARE_METATYPE(NetworkFailure)

namespace {

const QByteArray kPath = "/router/rest";

// The account the tests' gateways know: its secret, or another one that the gateway refuses.
PlatformAccount accountFor(const GatewayProcess& gateway, PlatformApi api, bool rightSecret = true)
{
    PlatformAccount account;
    account.api = api;
    account.baseUrl = gateway.url(kPath + '?');
    account.appKey = GatewayProcess::appKey();
    account.nick = QStringLiteral("淘客小二").toUtf8();
    account.adzoneId = "109876543";
    account.gatewayOrigin = QString::fromLatin1(gateway.url(QByteArray()));
    account.secret = [rightSecret] { return rightSecret ? GatewayProcess::appSecret() : QByteArray("not-the-secret"); };
    account.timestamp = [] {
        return QDateTime::currentDateTimeUtc().toOffsetFromUtc(8 * 3600).toString(
            QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    };
    return account;
}

QByteArray fixture(const QString& name)
{
    QFile f(QStringLiteral(TESSALY_TEST_DATA "/readers/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every row id of every list, in order.
QStringList rowIds(const PlatformResult& result)
{
    QStringList ids;
    for (const ItemBatch& batch : result.itemBatches)
        ids += batch.ids;
    return ids;
}

// Each item's thumbnail request names its item and picture.
bool thumbnailsMatch(const PlatformResult& result)
{
    for (const ItemBatch& batch : result.itemBatches) {
        if (batch.items.size() != batch.thumbnails.size())
            return false;
        for (qsizetype i = 0; i < batch.items.size(); ++i)
            if (batch.items[i].id != batch.thumbnails[i].id ||
                batch.items[i].pictureUrl != batch.thumbnails[i].pictureUrl)
                return false;
    }
    return true;
}

// The results a client delivers, with the thread each arrived on.
struct Deliveries {
    QList<quint64> ids;
    QList<PlatformResult> results;
    QList<QThread*> threads;

    explicit Deliveries(PlatformClient& client)
    {
        QObject::connect(&client, &PlatformClient::finished, &client, [this](quint64 id, const PlatformResult& r) {
            ids << id;
            results << r;
            threads << QThread::currentThread();
        });
    }
    // The result for id once it has arrived (events are processed meanwhile); nothing after 30 s.
    std::optional<PlatformResult> waitFor(quint64 id)
    {
        QDeadlineTimer deadline(30000);
        while (!ids.contains(id) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (!ids.contains(id))
            return std::nullopt;
        return results.at(ids.indexOf(id));
    }
};

} // namespace

class TestPlatformClient : public QObject {
    Q_OBJECT

private:
    GatewayProcess m_classic;
    GatewayProcess m_tbk{{QStringLiteral("--api"), QStringLiteral("tbk")}};

    const GatewayProcess& gatewayOf(PlatformApi api) const { return api == PlatformApi::Tbk ? m_tbk : m_classic; }

    std::shared_ptr<const PlatformDialect> classic() const { return makePlatformDialect(PlatformApi::Classic); }

    QByteArray itemsUrl(const QString& keyword = QStringLiteral("连衣裙")) const
    {
        return classic()->itemQuery(accountFor(m_classic, PlatformApi::Classic), QueryMode::Keyword, keyword,
                                    QStringLiteral("0"), 1, {});
    }
    QByteArray categoriesUrl() const
    {
        return classic()->categoryQuery(accountFor(m_classic, PlatformApi::Classic), QStringLiteral("0"));
    }

    // Until the gateway has received n platform calls (a hung one is logged when it arrives).
    bool waitForCalls(int n) const
    {
        QDeadlineTimer deadline(30000);
        while (m_classic.platformCalls().size() < n && !deadline.hasExpired())
            QTest::qWait(20);
        return m_classic.platformCalls().size() >= n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_classic.start(), qPrintable(m_classic.error()));
        QVERIFY2(m_tbk.start(), qPrintable(m_tbk.error()));
    }

    // Stopped here, inside the suite, so that a sanitizer report of a gateway fails it.
    void cleanupTestCase()
    {
        m_classic.stop();
        m_tbk.stop();
    }

    void init()
    {
        QVERIFY(m_classic.clearFaults());
        QVERIFY(m_tbk.clearFaults());
    }

    void factoryChoosesTheSitesDialect()
    {
        QCOMPARE(makePlatformDialect(PlatformApi::Classic)->api(), PlatformApi::Classic);
        QCOMPARE(makePlatformDialect(PlatformApi::Tbk)->api(), PlatformApi::Tbk);
    }

    // Both dialects through the one interface and the client, against the gateway speaking each: the
    // address each builds is signed as its gateway checks, and each answer reads into one result.
    void dialectsAgainstTheGateway_data()
    {
        QTest::addColumn<PlatformApi>("api");
        QTest::addColumn<QString>("kind"); // "keyword", "category" (items of a category), "categories"
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("rightSecret");
        QTest::addColumn<PlatformResult::Outcome>("outcome");
        using Outcome = PlatformResult::Outcome;
        for (const PlatformApi api : {PlatformApi::Classic, PlatformApi::Tbk}) {
            const QByteArray name = platformApiName(api).toLatin1();
            const auto row = [&](const char* what, const char* kind, const QString& query, bool rightSecret,
                                 Outcome outcome) {
                QTest::addRow("%s %s", name.constData(), what)
                    << api << QString::fromLatin1(kind) << query << rightSecret << outcome;
            };
            row("keyword", "keyword", QStringLiteral("连衣裙"), true, Outcome::Rows);
            row("items of a category", "category", QStringLiteral("16"), true, Outcome::Rows);
            row("top categories", "categories", QStringLiteral("0"), true, Outcome::Rows);
            row("nothing found", "keyword", QStringLiteral("qqxxzzvvjj"), true, Outcome::NothingFound);
            row("refusal", "keyword", QStringLiteral("连衣裙"), false, Outcome::Refused);
            row("categories refused", "categories", QStringLiteral("0"), false, Outcome::Refused);
        }
    }

    void dialectsAgainstTheGateway()
    {
        QFETCH(PlatformApi, api);
        QFETCH(QString, kind);
        QFETCH(QString, query);
        QFETCH(bool, rightSecret);
        QFETCH(PlatformResult::Outcome, outcome);

        const std::shared_ptr<const PlatformDialect> dialect = makePlatformDialect(api);
        const PlatformAccount account = accountFor(gatewayOf(api), api, rightSecret);
        PlatformClient client(dialect, NetworkLimits(), account.gatewayOrigin);
        Deliveries delivered(client);
        const quint64 id =
            kind == u"categories"
                ? client.requestCategories(dialect->categoryQuery(account, query))
                : client.requestItems(
                      kind == u"keyword"
                          ? dialect->itemQuery(account, QueryMode::Keyword, query, QStringLiteral("0"), 1, {})
                          : dialect->itemQuery(account, QueryMode::Category, QString(), query, 1, {}));
        const std::optional<PlatformResult> result = delivered.waitFor(id);
        QVERIFY(result);
        QVERIFY2(result->outcome == outcome, qPrintable(result->failure + result->refusal.text()));
        const QJsonObject call = gatewayOf(api).platformCalls().last();
        QCOMPARE(call.value(QStringLiteral("signature_ok")).toBool(), rightSecret);

        switch (outcome) {
        case PlatformResult::Outcome::Rows:
            if (kind == u"categories") {
                QVERIFY(!result->categories.isEmpty());
                for (const Category& c : result->categories)
                    QVERIFY(!c.cid.isEmpty() && !c.name.isEmpty());
            } else {
                const QStringList ids = rowIds(*result);
                QCOMPARE(ids.size(), result->items().size());
                QVERIFY(ids.size() <= kItemPageSize);
                for (const Item& item : result->items())
                    QVERIFY(!item.id.isEmpty() && !item.title.isEmpty() && item.pictureUrl.startsWith(u"http"));
                QVERIFY(thumbnailsMatch(*result));
            }
            break;
        case PlatformResult::Outcome::NothingFound:
            QVERIFY(result->items().isEmpty());
            QVERIFY(result->categories.isEmpty());
            break;
        case PlatformResult::Outcome::Refused:
            // The platform's own code and words, the same the gateway logged.
            QCOMPARE(result->refusal.code.toInt(), call.value(QStringLiteral("error_code")).toInt());
            QVERIFY(!result->refusal.message.isEmpty());
            QVERIFY(result->items().isEmpty());
            break;
        case PlatformResult::Outcome::Failed:
            QFAIL("no row expects a failure");
        }
    }

    // Saved answers through the same interface: what each dialect reads, and what it leaves alone.
    void savedAnswers_data()
    {
        QTest::addColumn<PlatformApi>("api");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<PlatformResult::Outcome>("outcome");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("refusal"); // code, msg, sub_code, sub_msg
        const QByteArray tbkRefusal = "<error_response><code>15</code><msg>Remote service error</msg>"
                                      "<sub_code>isv.item-not-exist</sub_code><sub_msg>商品ID已失效</sub_msg>"
                                      "</error_response>";
        QTest::newRow("classic items") << PlatformApi::Classic << fixture(QStringLiteral("platform_items.xml"))
                                       << PlatformResult::Outcome::Rows << QStringList{"4508735126", "5870312288"}
                                       << QStringList();
        QTest::newRow("material search") << PlatformApi::Tbk << fixture(QStringLiteral("tbk_items.xml"))
                                         << PlatformResult::Outcome::Rows
                                         << QStringList{"2mEWkDqXf9tqY3Yh8xAbcd-Rs4Lwz5Ab", "Qx7_Lm0PZ"}
                                         << QStringList();
        QTest::newRow("classic refusal") << PlatformApi::Classic << fixture(QStringLiteral("error.xml"))
                                         << PlatformResult::Outcome::Refused << QStringList()
                                         << QStringList{"25", "Invalid signature", "", ""};
        QTest::newRow("material search refusal")
            << PlatformApi::Tbk << tbkRefusal << PlatformResult::Outcome::Refused << QStringList()
            << QStringList{"15", "Remote service error", "isv.item-not-exist", "商品ID已失效"};
        QTest::newRow("classic nothing found")
            << PlatformApi::Classic
            << QByteArray("<taobaoke_items_get_response><total_results>0</total_results></taobaoke_items_get_response>")
            << PlatformResult::Outcome::NothingFound << QStringList() << QStringList();
        QTest::newRow("material search nothing found")
            << PlatformApi::Tbk
            << QByteArray("<tbk_dg_material_optional_upgrade_response><total_results>0</total_results>"
                          "</tbk_dg_material_optional_upgrade_response>")
            << PlatformResult::Outcome::NothingFound << QStringList() << QStringList();
        // Each dialect reads its own answers only.
        QTest::newRow("material search read as classic")
            << PlatformApi::Classic << fixture(QStringLiteral("tbk_items.xml")) << PlatformResult::Outcome::NothingFound
            << QStringList() << QStringList();
    }

    void savedAnswers()
    {
        QFETCH(PlatformApi, api);
        QFETCH(QByteArray, answer);
        QFETCH(PlatformResult::Outcome, outcome);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, refusal);
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(answer.constData(), size_t(answer.size())));
        const PlatformResult result = makePlatformDialect(api)->itemResult(doc, QStringLiteral("https"));
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(rowIds(result), ids);
        QVERIFY(thumbnailsMatch(result));
        if (!refusal.isEmpty())
            QCOMPARE((QStringList{result.refusal.code, result.refusal.message, result.refusal.subCode,
                                  result.refusal.subMessage}),
                     refusal);
    }

    // The size of the whole result, where an answer of either dialect says it: plain digits only; a
    // count that is not one says nothing (the list then pages as far as it can).
    void totalOfTheResult_data()
    {
        QTest::addColumn<PlatformApi>("api");
        QTest::addColumn<QByteArray>("total"); // the total_results element; none when null
        QTest::addColumn<qint64>("read");      // -1: not known
        const QByteArray big = "999999999999"; // twelve digits: read
        const struct {
            const char* name;
            QByteArray total;
            qint64 read;
        } cases[] = {{"a count", "125", 125},
                     {"none", QByteArray(), -1},
                     {"nothing", "0", 0},
                     {"twelve digits", big, 999999999999},
                     {"thirteen digits", "1000000000000", -1},
                     {"negative", "-40", -1},
                     {"markup", "<b>1</b>", -1},
                     {"blank", " 125", -1},
                     {"decimal", "12.5", -1}};
        for (const PlatformApi api : {PlatformApi::Classic, PlatformApi::Tbk})
            for (const auto& c : cases)
                QTest::addRow("%s, %s", api == PlatformApi::Tbk ? "material search" : "classic", c.name)
                    << api << c.total << c.read;
    }
    void totalOfTheResult()
    {
        QFETCH(PlatformApi, api);
        QFETCH(QByteArray, total);
        QFETCH(qint64, read);
        QString text = QString::fromUtf8(
            fixture(api == PlatformApi::Tbk ? QStringLiteral("tbk_items.xml") : QStringLiteral("platform_items.xml")));
        // The fixture's own count goes; the case's goes in at the end of the answer's root.
        text.remove(QRegularExpression(QStringLiteral("<total_results>[^<]*</total_results>")));
        QByteArray answer = text.toUtf8();
        const qsizetype end = answer.lastIndexOf("</");
        QVERIFY(end > 0);
        if (!total.isNull())
            answer.insert(end, "<total_results>" + total + "</total_results>");
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(answer.constData(), size_t(answer.size())));
        const PlatformResult result = makePlatformDialect(api)->itemResult(doc, QStringLiteral("https"));
        QCOMPARE(result.outcome, PlatformResult::Outcome::Rows);
        QCOMPARE(result.totalResults.value_or(-1), read);
    }

    // A reader that breaks off part-way ends in a failed result that keeps the rows read before the
    // break, as the list keeps them on screen; nothing is thrown to the caller.
    void answerBrokenWhileReadKeepsItsRows()
    {
        struct BreakingDialect : ClassicDialect {
            void readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& scheme) const override
            {
                struct Breaking : ItemSink {
                    ItemSink& to;
                    explicit Breaking(ItemSink& sink) : to(sink) {}
                    void beginList() override { to.beginList(); }
                    void addNode(const QString& id) override { to.addNode(id); }
                    void addItem(std::unique_ptr<Item> record, ThumbnailRequest request) override
                    {
                        to.addItem(std::move(record), std::move(request));
                        throw std::runtime_error("the answer broke off");
                    }
                    void endList() override { to.endList(); }
                } breaking(sink);
                ClassicDialect::readItems(doc, breaking, scheme);
            }
        };
        const QByteArray answer = fixture(QStringLiteral("platform_items.xml"));
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(answer.constData(), size_t(answer.size())));
        const PlatformResult result = BreakingDialect().itemResult(doc, QStringLiteral("http"));
        QCOMPARE(result.outcome, PlatformResult::Outcome::Failed);
        QVERIFY2(result.failure.contains(u"the answer broke off"), qPrintable(result.failure));
        QCOMPARE(rowIds(result), QStringList{QStringLiteral("4508735126")});
        QCOMPARE(result.items().size(), 1);
        QVERIFY(thumbnailsMatch(result));
    }

    // Every way a request fails ends in a failed result that says why; a secure connection that fails
    // keeps its host and reason.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("fault"); // a gateway fault on the platform's path, or how to fail
        QTest::addColumn<QString>("reason");
        QTest::addColumn<NetworkFailure>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("time-out") << QByteArray("hang") << QStringLiteral("Timed out loading")
                                  << NetworkFailure::TimedOut << 0;
        QTest::newRow("server error") << QByteArray("500") << QStringLiteral("HTTP status 500")
                                      << NetworkFailure::HttpStatus << 500;
        QTest::newRow("answer cut short") << QByteArray("truncate") << QString() << NetworkFailure::NoAnswer << 200;
        QTest::newRow("nobody listening")
            << QByteArray("closed port") << QStringLiteral("Could not load") << NetworkFailure::NoAnswer << 0;
        QTest::newRow("plain server asked for TLS")
            << QByteArray("https") << QStringLiteral("secure connection") << NetworkFailure::Tls << 0;
    }

    void failures()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, reason);
        QFETCH(NetworkFailure, kind);
        QFETCH(int, status);
        QByteArray url = itemsUrl();
        if (fault == "closed port")
            url.replace(m_classic.host(), QByteArray("127.0.0.1:").append(QByteArray::number(closedPortNumber())));
        else if (fault == "https")
            url.replace("http://", "https://");
        else
            QVERIFY(m_classic.addFault(fault, kPath, 1));
        NetworkLimits options;
        options.totalTimeoutMs = 1500; // site.ini's time-out, short for the test
        PlatformClient client(classic(), options, QStringLiteral("http"));
        Deliveries delivered(client);
        const std::optional<PlatformResult> result = delivered.waitFor(client.requestItems(url));
        QVERIFY(result);
        QCOMPARE(result->outcome, PlatformResult::Outcome::Failed);
        QVERIFY2(result->failure.contains(reason), qPrintable(result->failure));
        QVERIFY(!result->failure.contains(QLatin1String("sign="))); // the address is named without its query
        QCOMPARE(result->isTlsFailure(), fault == "https");
        // The kind of failure, and the server's status when it answered with an error, for the note.
        QCOMPARE(result->networkFailure, kind);
        QCOMPARE(result->httpStatus, status);
        if (fault == "https") {
            QCOMPARE(result->tlsHost, QString::fromLatin1(m_classic.host()));
            QVERIFY(!result->tlsReason.isEmpty());
        }
    }

    // An aborted request stops its transfer although the gateway never answers, and its result never
    // arrives; a request after it is answered as usual.
    void abortedRequestIsNeverDelivered()
    {
        QVERIFY(m_classic.addFault("hang", kPath, 1));
        const int before = m_classic.platformCalls().size();
        PlatformClient client(classic(), NetworkLimits(), QStringLiteral("http"));
        Deliveries delivered(client);
        const quint64 hung = client.requestItems(itemsUrl());
        QVERIFY(waitForCalls(before + 1)); // the gateway holds it now
        client.abort(hung);
        QVERIFY(!client.isPending(hung));
        // The gateway holds the connection for minutes: only the abort can end the transfer.
        QTRY_COMPARE_WITH_TIMEOUT(client.unfinishedRequests(), 0, 15000);
        const quint64 next = client.requestItems(itemsUrl());
        const std::optional<PlatformResult> result = delivered.waitFor(next);
        QVERIFY(result);
        QCOMPARE(result->outcome, PlatformResult::Outcome::Rows);
        QCoreApplication::processEvents();
        QCOMPARE(delivered.ids, QList<quint64>{next});
    }

    // Requests run side by side: a category level arrives while a page of items hangs, on the asking
    // thread; the client then goes with the hung request still in flight.
    void newerResultArrivesWhileAnOlderHangs()
    {
        QVERIFY(m_classic.addFault("hang", kPath, 1));
        const int before = m_classic.platformCalls().size();
        auto client = std::make_unique<PlatformClient>(classic(), NetworkLimits(), QStringLiteral("http"));
        Deliveries delivered(*client);
        const quint64 hung = client->requestItems(itemsUrl());
        QVERIFY(waitForCalls(before + 1));
        const quint64 categories = client->requestCategories(categoriesUrl());
        const std::optional<PlatformResult> result = delivered.waitFor(categories);
        QVERIFY(result);
        QCOMPARE(result->outcome, PlatformResult::Outcome::Rows);
        QCOMPARE(delivered.threads, QList<QThread*>{QThread::currentThread()});
        QVERIFY(client->isPending(hung));
        client.reset(); // aborts the hung request and ends its thread; nothing is left to deliver
        QCoreApplication::processEvents();
        QCOMPARE(delivered.ids, QList<quint64>{categories});
    }

    // A newer page supersedes the one still loading, when asked to; a request of the other kind runs on.
    void newerPageSupersedesTheOlder()
    {
        QVERIFY(m_classic.addFault("latency", kPath, 2, 0, 2000));
        PlatformClient client(classic(), NetworkLimits(), QStringLiteral("http"));
        Deliveries delivered(client);
        const quint64 categories = client.requestCategories(categoriesUrl());
        const quint64 older = client.requestItems(itemsUrl());
        const quint64 newer = client.requestItems(itemsUrl(QStringLiteral("T恤")), PlatformClient::Supersede::SameKind);
        QVERIFY(!client.isPending(older));
        QVERIFY(client.isPending(categories));
        QVERIFY(delivered.waitFor(newer));
        QVERIFY(delivered.waitFor(categories));
        QTRY_COMPARE_WITH_TIMEOUT(client.unfinishedRequests(), 0, 15000);
        QCOMPARE(delivered.ids.count(older), 0);
        QCOMPARE(delivered.ids.size(), 2);
    }

    // While the gateway takes its time the asking thread goes on with its events: a timer keeps firing
    // between the request and its result.
    void askingThreadKeepsProcessingEvents()
    {
        QVERIFY(m_classic.addFault("latency", kPath, 1, 0, 1500));
        PlatformClient client(classic(), NetworkLimits(), QStringLiteral("http"));
        int ticks = 0;
        int ticksAtResult = -1;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        connect(&client, &PlatformClient::finished, this,
                [&](quint64, const PlatformResult&) { ticksAtResult = ticks; });
        timer.start(50);
        const quint64 id = client.requestItems(itemsUrl());
        Deliveries delivered(client);
        QVERIFY(delivered.waitFor(id));
        // A loop blocked for the whole wait would have let one tick through at most.
        QVERIFY2(ticksAtResult >= 3, qPrintable(QString::number(ticksAtResult)));
    }
};

QTEST_GUILESS_MAIN(TestPlatformClient)
#include "tst_platformclient.moc"
