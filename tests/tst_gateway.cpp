/*
 * Starts the gateway program as a child process and checks it over HTTP, as a client sees it. Two
 * processes made in initTestCase serve most tests, one with default options for the classic
 * dialect and one started with "--api tbk"; tests that need other options, a log of their own or a
 * gateway they can block start another. TestCall and TbkCall build and sign requests, callGateway
 * and callTbk send them and parse the XML, and the answers become ResultRow or TbkItem records for
 * comparison. RawConnection works below that level, for heads that are slow, too large or
 * unfinished. Faults added to the shared gateway outlast a test, so the tests that add them clear
 * them again.
 */
#include "tests/gatewayprocess.h"
#include "tests/testsigner.h"

#include <QImage>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <fcntl.h>
#include <pugixml.hpp>

#include <map>
#include <memory>
#include <sstream>

using SignMode = TestCall::SignMode;
// Lets the enum be a column type of a test table, as the "mode" column of restChecks_data needs.
Q_DECLARE_METATYPE(TestCall::SignMode)

namespace {

// One taobaoke_item of a classic answer. Amounts are held in whole cents so that the commission
// sums can be compared exactly, without floating-point error.
struct ResultRow {
    QString numIid, title, nick, location, picUrl, clickUrl, shopClickUrl;
    qint64 priceCents = 0;
    qint64 commissionCents = 0;
    qint64 commissionVolumeCents = 0;
    int rate = 0, commissionNum = 0, credit = 0, volume = 0;
};

// Turns an amount with exactly two decimals into cents: "88.00" gives 8800, while "88", "88.5" or
// an empty text gives -1. The tests of today's dialect also use it on rates in percent, where
// "12.50" gives 1250, the scale of the classic commission_rate.
qint64 cents(const char* text)
{
    static const QRegularExpression money(QStringLiteral("^(\\d+)\\.(\\d\\d)$"));
    const auto m = money.match(QString::fromUtf8(text));
    return m.hasMatch() ? m.captured(1).toLongLong() * 100 + m.captured(2).toLongLong() : -1;
}

// Reads every row of a classic answer in document order. An answer without taobaoke_items gives an
// empty vector, since pugixml lets a missing node be walked. A missing child reads as empty text,
// which becomes 0 in the number fields and -1 in the amounts.
std::vector<ResultRow> resultRows(const pugi::xml_document& doc)
{
    std::vector<ResultRow> rows;
    for (pugi::xml_node item : doc.document_element().child("taobaoke_items").children("taobaoke_item")) {
        ResultRow r;
        r.numIid = QString::fromUtf8(item.child_value("num_iid"));
        r.title = QString::fromUtf8(item.child_value("title"));
        r.nick = QString::fromUtf8(item.child_value("nick"));
        r.location = QString::fromUtf8(item.child_value("item_location"));
        r.picUrl = QString::fromUtf8(item.child_value("pic_url"));
        r.clickUrl = QString::fromUtf8(item.child_value("click_url"));
        r.shopClickUrl = QString::fromUtf8(item.child_value("shop_click_url"));
        r.priceCents = cents(item.child_value("price"));
        r.commissionCents = cents(item.child_value("commission"));
        r.commissionVolumeCents = cents(item.child_value("commission_volume"));
        r.rate = QByteArray(item.child_value("commission_rate")).toInt();
        r.commissionNum = QByteArray(item.child_value("commission_num")).toInt();
        r.credit = QByteArray(item.child_value("seller_credit_score")).toInt();
        r.volume = QByteArray(item.child_value("volume")).toInt();
        rows.push_back(r);
    }
    return rows;
}

// Looks below whatever the root element is called, so it serves both dialects. A missing count
// also reads as 0, so tests that care for the difference compare the element's text.
int totalResults(const pugi::xml_document& doc)
{
    return QByteArray(doc.document_element().child_value("total_results")).toInt();
}

// Drops scheme, host and query and keeps the path percent-encoded, ready for a request line; a
// shop link with a Chinese nick needs that.
QByteArray pathOf(const QString& url)
{
    return QUrl(url).path(QUrl::FullyEncoded).toUtf8();
}

// A request of today's dialect as the test builds it: parameters by name, signed here with Qt's
// digests as the platform describes it, apart from the gateway's code.
struct TbkCall {
    // The map keeps the names in byte order, and signature() relies on it: it joins the parameters
    // simply by walking the map.
    std::map<QByteArray, QByteArray> params;

    // A complete, valid material search that tests then change. An empty q or cat is left out
    // altogether, not sent as an empty value. Forty items a page is what the classic call returns,
    // so pages of both dialects can be compared row by row.
    static TbkCall search(const QByteArray& q, const QByteArray& cat = {}, int page = 1)
    {
        TbkCall call;
        call.params = {{"adzone_id", "109876543"},
                       {"app_key", GatewayProcess::appKey()},
                       {"format", "xml"},
                       {"method", "taobao.tbk.dg.material.optional.upgrade"},
                       {"page_no", QByteArray::number(page)},
                       {"page_size", "40"},
                       {"sign_method", "md5"},
                       {"timestamp", TestCall::now()},
                       {"v", "2.0"}};
        if (!q.isEmpty())
            call.params["q"] = q;
        if (!cat.isEmpty())
            call.params["cat"] = cat;
        return call;
    }

    // Joins each name and its raw value without separators, leaving out "sign" and empty values:
    // a=1, b= and c=2 give "a1c2". The md5 form hashes that text with the secret on both sides;
    // the two HMAC forms use the secret as the key. A method it does not know is signed as md5.
    QByteArray signature(const QByteArray& method) const
    {
        const QByteArray secret = GatewayProcess::appSecret();
        QByteArray text;
        for (const auto& [name, value] : params)
            if (name != "sign" && !value.isEmpty())
                text += name + value;
        if (method == "hmac")
            return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Md5).toHex().toUpper();
        if (method == "hmac-sha256")
            return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Sha256).toHex().toUpper();
        return QCryptographicHash::hash(QByteArray(secret + text + secret), QCryptographicHash::Md5).toHex().toUpper();
    }

    // "/router/rest?..." with every value percent-encoded and the signature of signedWith (the
    // sign_method sent when empty) appended.
    QByteArray target(QByteArray signedWith = {}) const
    {
        // Without an argument the request is signed as its own sign_method says, or with md5 when
        // it has none. A test passes another method here to send a signature that does not match
        // the declared one.
        if (signedWith.isEmpty())
            signedWith = params.count("sign_method") ? params.at("sign_method") : QByteArray("md5");
        QByteArray target = "/router/rest?";
        // Percent-encoding applies to the address alone; the signature is made over the raw
        // values. Parameters with an empty value are still sent, though the signature skips them.
        for (const auto& [name, value] : params)
            target += name + '=' + value.toPercentEncoding() + '&';
        return target + "sign=" + signature(signedWith);
    }
};

// One item of the material search's answer, read from its three objects.
struct TbkItem {
    // Everything stays text, so an element the answer leaves out shows up as an empty string and
    // can be told from a zero.
    QString itemId, title, pictUrl, shopTitle, sellerId, userType, provcity, volume;
    QString reservePrice, zkFinalPrice, finalPrice;
    // Three parallel lists: one index is the same promotion in all of them. tbkAnswer finds the
    // coupon by its title and then reads its description and fee at that index.
    QStringList promotionTitles, promotionDescs, promotionFees;
    QString incomeRate, commissionRate, commissionAmount, subsidyRate, subsidyAmount, clickUrl, couponShareUrl;
};

// Takes the item id from map_data itself and the rest from its nested objects. An object that is
// missing yields empty strings, so an incomplete item is still returned and fails in the checks
// instead of here.
std::vector<TbkItem> tbkItems(const pugi::xml_document& doc)
{
    std::vector<TbkItem> items;
    for (pugi::xml_node data : doc.document_element().child("result_list").children("map_data")) {
        const auto text = [](const pugi::xml_node& node, const char* name) {
            return QString::fromUtf8(node.child_value(name));
        };
        const pugi::xml_node basic = data.child("item_basic_info");
        const pugi::xml_node prices = data.child("price_promotion_info");
        const pugi::xml_node publish = data.child("publish_info");
        TbkItem item;
        item.itemId = text(data, "item_id");
        item.title = text(basic, "title");
        item.pictUrl = text(basic, "pict_url");
        item.shopTitle = text(basic, "shop_title");
        item.sellerId = text(basic, "seller_id");
        item.userType = text(basic, "user_type");
        item.provcity = text(basic, "provcity");
        item.volume = text(basic, "volume");
        item.reservePrice = text(prices, "reserve_price");
        item.zkFinalPrice = text(prices, "zk_final_price");
        item.finalPrice = text(prices, "final_promotion_price");
        // Each entry adds one string to all three lists, an empty one where a child is missing,
        // which keeps their indexes in step.
        for (pugi::xml_node entry :
             prices.child("final_promotion_path_list").children("final_promotion_path_map_data")) {
            item.promotionTitles << text(entry, "promotion_title");
            item.promotionDescs << text(entry, "promotion_desc");
            item.promotionFees << text(entry, "promotion_fee");
        }
        item.incomeRate = text(publish, "income_rate");
        item.commissionRate = text(publish.child("income_info"), "commission_rate");
        item.commissionAmount = text(publish.child("income_info"), "commission_amount");
        item.subsidyRate = text(publish.child("income_info"), "subsidy_rate");
        item.subsidyAmount = text(publish.child("income_info"), "subsidy_amount");
        item.clickUrl = text(publish, "click_url");
        item.couponShareUrl = text(publish, "coupon_share_url");
        items.push_back(item);
    }
    return items;
}

// A raw client connection to the gateway for the tests of its limits: bytes go out exactly as
// written, at the pace the test sets, and the answer is read as it comes.
class RawConnection {
public:
    // Connects to the gateway on the loopback address. When that fails the descriptor is closed
    // and set back to -1, so callers must check isOpen() before they send.
    explicit RawConnection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        // Switched to non-blocking after the connect, which may therefore wait until it is done.
        // From here on send and recv return at once, so the tests keep their own pace and
        // deadlines.
        if (m_fd >= 0)
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The object owns the descriptor and closes it in its destructor; a copy would close the same
    // number a second time.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Sends what the socket takes now; the bytes taken, -1 once the gateway has closed.
    qsizetype send(const QByteArray& bytes)
    {
        // MSG_NOSIGNAL turns writing to a connection the gateway has closed into an error code.
        // Without it SIGPIPE would end the whole test program.
        const ssize_t n = ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        // A full socket buffer counts as 0 bytes taken, so the caller can wait and try again; any
        // other error is reported as -1.
        return n >= 0 ? qsizetype(n) : (errno == EAGAIN ? 0 : -1);
    }
    // Whether the gateway has answered or closed, waiting up to ms for it.
    bool answered(int ms = 0)
    {
        // poll reports a hang-up or an error even though just POLLIN is asked for, which is why a
        // closed connection also counts as answered.
        pollfd pfd{m_fd, POLLIN, 0};
        return ::poll(&pfd, 1, ms) > 0;
    }
    // Reads until the gateway closes, or for at most ms; the status of the answer, 0 when none came.
    int status(int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        char buffer[4096];
        // The wait is what is left of the deadline, but at least 1 ms. poll would wait without end
        // on a negative value and not at all on zero.
        while (!deadline.hasExpired() && answered(int(qMax<qint64>(1, deadline.remainingTime())))) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_reply.append(buffer, n);
        }
        // In "HTTP/1.1 431 ..." the first nine characters are the version and a blank, so the
        // three digits start at index 9. Anything that does not begin like an HTTP/1 answer gives
        // 0.
        return m_reply.startsWith("HTTP/1.") ? m_reply.mid(9, 3).toInt() : 0;
    }

private:
    int m_fd = -1;
    // All bytes read so far. They are kept between calls of status(), so a second call still sees
    // the start of the answer.
    QByteArray m_reply;
};

// The path of a protocol-relative link ("//host:port/path").
QByteArray pathOfLink(const QString& link)
{
    return QUrl(QStringLiteral("http:") + link).path(QUrl::FullyEncoded).toUtf8();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last, and fills the table of a test from its _data function. Helpers stand
// outside the slots section, where they would be run as tests.
class TestGateway : public QObject {
    Q_OBJECT

private:
    // Runs with default options and knows the default app key and secret that the call helpers
    // sign with.
    std::unique_ptr<GatewayProcess> m_gateway;
    std::unique_ptr<GatewayProcess> m_tbkGateway; // speaks today's dialect
    std::unique_ptr<QTemporaryDir> m_demoFolder;  // an app folder made for m_gateway by tessaly-cli

    static TestCall itemsCall(const QByteArray& keyword, const QByteArray& cid = {}, int page = 1)
    {
        return TestCall::itemsCall(GatewayProcess::appKey(), keyword, cid, page);
    }
    static TestCall categoriesCall(const QByteArray& parent)
    {
        return TestCall::itemCats(GatewayProcess::appKey(), parent);
    }

    // Sends a call, parses its answer; false when no well-formed XML came back.
    bool callGateway(const TestCall& call, pugi::xml_document& doc, QByteArray* raw = nullptr,
                     SignMode mode = SignMode::Good, GatewayProcess* gateway = nullptr)
    {
        // Without a gateway argument the call goes to the shared classic one. It is signed with
        // the default app's secret in either case, so a gateway passed in must know that app. The
        // mode says how the signature is made or spoiled.
        const auto reply =
            (gateway ? gateway : m_gateway.get())->request("GET", call.target(GatewayProcess::appSecret(), mode));
        if (raw)
            *raw = reply.body;
        // An error_response also comes with status 200 and well-formed XML, so true means that the
        // gateway answered, not that it accepted the call. Use errorCode() for that.
        return reply.ok && reply.status == 200 && doc.load_buffer(reply.body.constData(), size_t(reply.body.size()));
    }
    // Takes a finished target, since the signature is already part of what TbkCall::target
    // returns, and sends it to the shared gateway of today's dialect.
    bool callTbk(const QByteArray& target, pugi::xml_document& doc, QByteArray* raw = nullptr)
    {
        const auto reply = m_tbkGateway->request("GET", target);
        if (raw)
            *raw = reply.body;
        return reply.ok && reply.status == 200 && doc.load_buffer(reply.body.constData(), size_t(reply.body.size()));
    }
    // The classic search for the same keyword or category, without the client's filters and sort,
    // so that it lists what the material search lists.
    static TestCall unfilteredItemsCall(const QByteArray& keyword, const QByteArray& cid = {}, int page = 1)
    {
        TestCall call = TestCall::itemsCall(GatewayProcess::appKey(), keyword, cid, page);
        // The parameters go before the call is signed, so the signature covers just what is sent.
        for (const char* name : {"end_commissionRate", "end_credit", "end_price", "sort", "start_commissionNum",
                                 "start_commissionRate", "start_credit", "start_price"})
            call.remove(name);
        return call;
    }
    // The code of an error answer in either dialect, or 0 when the root is anything else, which
    // the tests read as success.
    int errorCode(const pugi::xml_document& doc) const
    {
        const pugi::xml_node root = doc.document_element();
        return QByteArray(root.name()) == "error_response" ? QByteArray(root.child_value("code")).toInt() : 0;
    }

private Q_SLOTS:
    // Both processes must be up before any other slot runs. A failed check here makes Qt Test skip
    // the remaining tests, so they need not test for a missing gateway.
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(m_gateway->start(), qPrintable(m_gateway->error()));
        m_tbkGateway = std::make_unique<GatewayProcess>(QStringList{QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(m_tbkGateway->start(), qPrintable(m_tbkGateway->error()));
    }

    // Stopped here, inside the suite, so that a sanitizer report of the gateway fails it.
    void cleanupTestCase()
    {
        m_gateway->stop();
        m_tbkGateway->stop();
    }

    // Each row starts from a valid call, removes some parameters, sets others and names the
    // expected code, 0 for success. Rows named "x before y" break two or more rules at once and
    // expect the code of the earlier one. Together they fix the order of the checks: app key,
    // method, timestamp, signature, missing arguments, invalid arguments.
    void restChecks_data()
    {
        QTest::addColumn<bool>("categories");
        QTest::addColumn<QByteArrayList>("removed");
        QTest::addColumn<QByteArrayList>("set");
        QTest::addColumn<SignMode>("mode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const QByteArrayList none;
        const auto good = SignMode::Good;
        QTest::newRow("categories") << true << none << none << good << 0 << QString();
        QTest::newRow("items by keyword") << false << none << none << good << 0 << QString();
        QTest::newRow("items by category")
            << false << QByteArrayList{"keyword"} << QByteArrayList{"cid=16"} << good << 0 << QString();
        // The word "sign" inside a value must not be mistaken for the signature parameter.
        QTest::newRow("keyword holding 'sign'")
            << false << none << QByteArrayList{"keyword=design"} << good << 0 << QString();
        // The value is "a=b&c", as just the first '=' separates the name. It has to survive the
        // query string without being cut at '&'.
        QTest::newRow("keyword holding '=' and '&'")
            << false << none << QByteArrayList{"keyword=a=b&c"} << good << 0 << QString();
        QTest::newRow("nick with a blank")
            << false << none << QByteArrayList{"nick=淘客 小二"} << good << 0 << QString();
        // A plus is easily read as a blank in a query. If the gateway did so, its signature would
        // differ from the caller's and the row would end in code 25.
        QTest::newRow("value with a plus") << false << none << QByteArrayList{"nick=a+b"} << good << 0 << QString();
        // '_' and punctuation before digits, letters without case: a plain byte sort orders these
        // differently.
        const QByteArrayList collation = {"x_1=a", "x0=b", "Zeta=c", "alpha=d"};
        QTest::newRow("collation") << false << none << collation << good << 0 << QString();
        // Joined with their values these read "p:1", "p52", "q~" and "q0", so a punctuation mark
        // meets a digit at the second place. By bytes both ':' and '~' come after the digits.
        QTest::newRow("punctuation before digits")
            << false << none << QByteArrayList{"p=:1", "p5=2", "q=~", "q0="} << good << 0 << QString();
        // The same parameters signed in plain byte order, where "Zeta" comes before "alpha" and
        // "x0" before "x_1". The refusal proves that the names above tell the two orders apart.
        QTest::newRow("collation, byte order")
            << false << none << collation << SignMode::ByteOrder << 25 << QStringLiteral("Invalid signature");
        // The offset is in seconds. Nine minutes is accepted and eleven, in either direction, is
        // refused below, so the limit lies between the two.
        QTest::newRow("timestamp 9 minutes old")
            << false << none << QByteArrayList{"timestamp=" + TestCall::now(-9 * 60)} << good << 0 << QString();

        QTest::newRow("no app key") << false << QByteArrayList{"app_key"} << none << good << 28
                                    << QStringLiteral("Missing app key");
        // An empty app key is answered like a missing one, with 28, not as an unknown key with 29.
        QTest::newRow("empty app key") << true << none << QByteArrayList{"app_key="} << good << 28
                                       << QStringLiteral("Missing app key");
        QTest::newRow("unknown app key") << false << none << QByteArrayList{"app_key=99999999"} << good << 29
                                         << QStringLiteral("Invalid app Key");
        QTest::newRow("no app key before no method")
            << false << QByteArrayList{"app_key", "method"} << none << good << 28 << QStringLiteral("Missing app key");
        QTest::newRow("unknown app before no method")
            << false << QByteArrayList{"method"} << QByteArrayList{"app_key=99999999"} << good << 29
            << QStringLiteral("Invalid app Key");
        QTest::newRow("no method") << false << QByteArrayList{"method"} << none << good << 21
                                   << QStringLiteral("Missing method");
        QTest::newRow("unknown method") << false << none << QByteArrayList{"method=taobao.item.get"} << good << 22
                                        << QStringLiteral("Invalid method");
        // Method, timestamp and signature are all missing; the answer names the method.
        QTest::newRow("no method before no timestamp") << false << QByteArrayList{"method", "timestamp"} << none
                                                       << SignMode::None << 21 << QStringLiteral("Missing method");
        QTest::newRow("no timestamp") << false << QByteArrayList{"timestamp"} << none << good << 30
                                      << QStringLiteral("Missing timestamp");
        QTest::newRow("timestamp shape") << true << none << QByteArrayList{"timestamp=2010/05/01 10:00:00"} << good
                                         << 31 << QStringLiteral("Invalid timestamp");
        QTest::newRow("timestamp 11 minutes old")
            << false << none << QByteArrayList{"timestamp=" + TestCall::now(-11 * 60)} << good << 31
            << QStringLiteral("Invalid timestamp");
        QTest::newRow("timestamp 11 minutes ahead")
            << false << none << QByteArrayList{"timestamp=" + TestCall::now(11 * 60)} << good << 31
            << QStringLiteral("Invalid timestamp");
        // A clock read in UTC is eight hours behind the time expected here, far outside the
        // accepted minutes.
        QTest::newRow("timestamp in UTC, not UTC+8")
            << false << none << QByteArrayList{"timestamp=" + TestCall::now(-8 * 3600)} << good << 31
            << QStringLiteral("Invalid timestamp");
        QTest::newRow("no timestamp before no sign") << false << QByteArrayList{"timestamp"} << none << SignMode::None
                                                     << 30 << QStringLiteral("Missing timestamp");
        QTest::newRow("no sign") << false << none << none << SignMode::None << 24
                                 << QStringLiteral("Missing signature");
        // An empty signature counts as missing (24), not as wrong (25).
        QTest::newRow("empty sign") << true << none << none << SignMode::Empty << 24
                                    << QStringLiteral("Missing signature");
        QTest::newRow("sign off by one character")
            << false << none << none << SignMode::OffByOne << 25 << QStringLiteral("Invalid signature");
        QTest::newRow("categories, sign off by one")
            << true << none << none << SignMode::OffByOne << 25 << QStringLiteral("Invalid signature");
        QTest::newRow("sign with another secret")
            << false << none << none << SignMode::WrongSecret << 25 << QStringLiteral("Invalid signature");
        QTest::newRow("no sign before missing fields")
            << false << QByteArrayList{"fields"} << none << SignMode::None << 24 << QStringLiteral("Missing signature");
        // The signature is judged before the arguments, so a wrongly signed call does not learn
        // which argument it lacks.
        QTest::newRow("bad sign before missing fields")
            << false << QByteArrayList{"fields"} << none << SignMode::OffByOne << 25
            << QStringLiteral("Invalid signature");
        QTest::newRow("no fields") << false << QByteArrayList{"fields"} << none << good << 40
                                   << QStringLiteral("Missing required arguments:fields");
        QTest::newRow("categories, no fields") << true << QByteArrayList{"fields"} << none << good << 40
                                               << QStringLiteral("Missing required arguments:fields");
        QTest::newRow("no nick") << false << QByteArrayList{"nick"} << none << good << 40
                                 << QStringLiteral("Missing required arguments:nick");
        QTest::newRow("neither keyword nor cid") << false << QByteArrayList{"keyword"} << none << good << 40
                                                 << QStringLiteral("Missing required arguments:keyword or cid");
        // Blanks alone are no keyword: the call is treated as having neither keyword nor category.
        QTest::newRow("keyword of blanks") << false << none << QByteArrayList{"keyword=   "} << good << 40
                                           << QStringLiteral("Missing required arguments:keyword or cid");
        QTest::newRow("categories, no parent") << true << QByteArrayList{"parent_cid"} << none << good << 40
                                               << QStringLiteral("Missing required arguments:parent_cid");
        QTest::newRow("missing before invalid") << false << QByteArrayList{"fields"} << QByteArrayList{"page_no=0"}
                                                << good << 40 << QStringLiteral("Missing required arguments:fields");
        QTest::newRow("page 0") << false << none << QByteArrayList{"page_no=0"} << good << 41
                                << QStringLiteral("Invalid arguments:page_no");
        // The first page number above the range; the row for page 99 below shows the last one
        // accepted. That row expects no error, whether or not the search has that many pages.
        QTest::newRow("page 100") << false << none << QByteArrayList{"page_no=100"} << good << 41
                                  << QStringLiteral("Invalid arguments:page_no");
        QTest::newRow("page not a number") << false << none << QByteArrayList{"page_no=one"} << good << 41
                                           << QStringLiteral("Invalid arguments:page_no");
        QTest::newRow("page 99") << false << none << QByteArrayList{"page_no=99"} << good << 0 << QString();
        QTest::newRow("page size 41") << false << none << QByteArrayList{"page_size=41"} << good << 41
                                      << QStringLiteral("Invalid arguments:page_size");
        QTest::newRow("unknown sort") << false << none << QByteArrayList{"sort=cheapest"} << good << 41
                                      << QStringLiteral("Invalid arguments:sort");
        QTest::newRow("unknown credit level") << false << none << QByteArrayList{"start_credit=6heart"} << good << 41
                                              << QStringLiteral("Invalid arguments:start_credit");
        QTest::newRow("price not a number") << false << none << QByteArrayList{"end_price=cheap"} << good << 41
                                            << QStringLiteral("Invalid arguments:end_price");
        // The keyword is removed so that the category is the sole thing to search by.
        QTest::newRow("cid not a number") << false << QByteArrayList{"keyword"} << QByteArrayList{"cid=women"} << good
                                          << 41 << QStringLiteral("Invalid arguments:cid");
        QTest::newRow("parent cid not a number") << true << none << QByteArrayList{"parent_cid=top"} << good << 41
                                                 << QStringLiteral("Invalid arguments:parent_cid");
    }

    void restChecks()
    {
        QFETCH(bool, categories);
        QFETCH(QByteArrayList, removed);
        QFETCH(QByteArrayList, set);
        QFETCH(SignMode, mode);
        QFETCH(int, code);
        QFETCH(QString, message);

        TestCall call = categories ? categoriesCall("0") : itemsCall("连衣裙");
        // Removal comes before setting, so a row can take one selector away and put another in its
        // place, such as the keyword for a cid.
        for (const QByteArray& name : removed)
            call.remove(name);
        // Splits at the first '=', so "keyword=a=b&c" sets the keyword to "a=b&c" and "app_key="
        // sets an empty value.
        for (const QByteArray& pair : set)
            call.set(pair.left(pair.indexOf('=')), pair.mid(pair.indexOf('=') + 1));

        pugi::xml_document doc;
        QByteArray raw;
        // Refusals must arrive as status 200 with XML too, so this has to hold for every row; the
        // raw body is shown when it does not.
        QVERIFY2(callGateway(call, doc, &raw, mode), raw.constData());
        QCOMPARE(errorCode(doc), code);
        if (code != 0) {
            QCOMPARE(QByteArray(doc.document_element().name()), QByteArray("error_response"));
            QCOMPARE(QString::fromUtf8(doc.document_element().child_value("msg")), message);
        } else {
            QCOMPARE(QByteArray(doc.document_element().name()),
                     categories ? QByteArray("itemcats_get_response") : QByteArray("taobaoke_items_get_response"));
        }
    }

    // A limit of one call a second for each application. The extra --app gives this gateway a
    // second key beside the default one that callGateway signs with.
    void callLimit()
    {
        GatewayProcess limited({QStringLiteral("--rate-limit"), QStringLiteral("1"), QStringLiteral("--app"),
                                QStringLiteral("21000002:second-secret")});
        QVERIFY2(limited.start(), qPrintable(limited.error()));
        QList<int> codes;
        // The first call must pass and at least one of the next three must be refused. Not all
        // three are required to fail, because a new second may begin while the loop runs.
        for (int i = 0; i < 4; ++i) {
            pugi::xml_document doc;
            QVERIFY(callGateway(categoriesCall("0"), doc, nullptr, SignMode::Good, &limited));
            codes.append(errorCode(doc));
            if (codes.last() == 7)
                QCOMPARE(QString::fromUtf8(doc.document_element().child_value("msg")),
                         QStringLiteral("App Call Limited"));
        }
        QCOMPARE(codes.first(), 0);
        QVERIFY2(codes.contains(7), qPrintable(QStringLiteral("codes: %1").arg(codes.size())));

        // The limit is per application: the other app still gets through.
        TestCall other = TestCall::itemCats("21000002", "0");
        const auto reply = limited.request("GET", other.target("second-secret"));
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(reply.body.constData(), size_t(reply.body.size())));
        QCOMPARE(errorCode(doc), 0);
    }

    void topLevelCategories()
    {
        pugi::xml_document doc;
        QByteArray raw;
        QVERIFY(callGateway(categoriesCall("0"), doc, &raw));
        // Checked on the raw bytes, because the declaration and the comment after the root do not
        // appear among the parsed elements.
        QVERIFY(raw.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"));
        // The platform's host comment follows the root element.
        QVERIFY(raw.contains("</itemcats_get_response><!--"));
        QVERIFY(raw.endsWith("-->"));

        const pugi::xml_node cats = doc.document_element().child("item_cats");
        QCOMPARE(QByteArray(cats.attribute("list").value()), QByteArray("true"));
        QSet<QString> names, cids;
        for (pugi::xml_node cat : cats.children("item_cat")) {
            QStringList children;
            for (pugi::xml_node child : cat.children())
                children.append(QString::fromUtf8(child.name()));
            // The whole list of child names is compared, so an extra field, a missing one or
            // another order fails.
            QCOMPARE(children, QStringList({"cid", "is_parent", "name", "parent_cid"}));
            QCOMPARE(QByteArray(cat.child_value("parent_cid")), QByteArray("0"));
            QCOMPARE(QByteArray(cat.child_value("is_parent")), QByteArray("true"));
            names.insert(QString::fromUtf8(cat.child_value("name")));
            cids.insert(QString::fromUtf8(cat.child_value("cid")));
        }
        QVERIFY2(names.size() >= 30, qPrintable(QString::number(names.size())));
        // Both sets drop repeats, so equal sizes mean that no id is shared between two names and
        // no name between two ids, unless both happened equally often.
        QCOMPARE(cids.size(), names.size());
        for (const char* expected : {"女装", "男装", "数码", "家居", "美妆"})
            QVERIFY2(names.contains(QString::fromUtf8(expected)), expected);
    }

    // Three levels: a top category, a sub-category with children, and leaves below it.
    void categoryLevels()
    {
        pugi::xml_document top, second, third, belowLeaf;
        QVERIFY(callGateway(categoriesCall("0"), top));
        // The first category listed is the starting point, so the test does not depend on a fixed
        // id.
        const QByteArray women = top.document_element().child("item_cats").first_child().child_value("cid");
        QVERIFY(callGateway(categoriesCall(women), second));
        // The second level must hold both kinds of category: one with children, to go down into,
        // and leaves beside it. With several parents the last one seen is used.
        QByteArray parentOfLeaves;
        int leavesAtSecond = 0;
        for (pugi::xml_node cat : second.document_element().child("item_cats").children("item_cat")) {
            QCOMPARE(QByteArray(cat.child_value("parent_cid")), women);
            if (QByteArray(cat.child_value("is_parent")) == "true")
                parentOfLeaves = cat.child_value("cid");
            else
                ++leavesAtSecond;
        }
        QVERIFY(!parentOfLeaves.isEmpty());
        QVERIFY(leavesAtSecond > 0);
        QVERIFY(callGateway(categoriesCall(parentOfLeaves), third));
        QByteArray leaf;
        for (pugi::xml_node cat : third.document_element().child("item_cats").children("item_cat")) {
            QCOMPARE(QByteArray(cat.child_value("parent_cid")), parentOfLeaves);
            QCOMPARE(QByteArray(cat.child_value("is_parent")), QByteArray("false"));
            leaf = cat.child_value("cid");
        }
        QVERIFY(!leaf.isEmpty());
        // Below a leaf there is nothing: the answer has no item_cats at all.
        QVERIFY(callGateway(categoriesCall(leaf), belowLeaf));
        QCOMPARE(errorCode(belowLeaf), 0);
        // pugixml returns an empty node for a child that is absent, so empty() here means the
        // element itself is missing.
        QVERIFY(belowLeaf.document_element().child("item_cats").empty());
    }

    // The second column is the least number of matches, not the exact one, so the gateway's stock
    // of items may grow without changing the table.
    void keywordSearch_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("atLeast");
        QTest::newRow("home keyword") << QStringLiteral("连衣裙") << 400;
        QTest::newRow("women's clothing") << QStringLiteral("女装") << 400;
        QTest::newRow("phones") << QStringLiteral("手机") << 400;
        QTest::newRow("shoes") << QStringLiteral("鞋") << 400;
        // The client sends keywords without blanks; a title's blank inside the match still matches.
        QTest::newRow("across a blank") << QStringLiteral("女装雪纺") << 1;
        // A small "t" has to find titles with a capital one. paging() searches for the same word
        // with the capital.
        QTest::newRow("latin, any case") << QStringLiteral("t恤") << 40;
    }

    void keywordSearch()
    {
        QFETCH(QString, keyword);
        QFETCH(int, atLeast);
        pugi::xml_document doc;
        QByteArray raw;
        QVERIFY(callGateway(itemsCall(keyword.toUtf8()), doc, &raw));
        QCOMPARE(errorCode(doc), 0);
        QVERIFY2(totalResults(doc) >= atLeast, qPrintable(QString::number(totalResults(doc))));
        const auto rows = resultRows(doc);
        // A full first page holds 40 rows; a search with fewer matches, say 12, must return all
        // 12.
        QCOMPARE(int(rows.size()), qMin(40, totalResults(doc)));
        // The highlight markup travels as escaped text inside the title.
        QVERIFY(raw.contains("&lt;span class=H&gt;"));
        // The capture is lazy and stops at the first closing tag, so a title with several
        // highlighted parts yields its first one.
        static const QRegularExpression span(QStringLiteral("<span class=H>(.*?)</span>"));
        for (const ResultRow& row : rows) {
            const auto match = span.match(row.title);
            QVERIFY2(match.hasMatch(), qPrintable(row.title));
            // Blanks are dropped and case is ignored before comparing, as the match may hold both:
            // a title with "女装 雪纺" highlights the blank too and still equals the keyword "女装雪纺".
            QCOMPARE(match.captured(1).remove(QLatin1Char(' ')).toLower(), keyword.toLower());
        }
    }

    void itemFields()
    {
        pugi::xml_document doc;
        QVERIFY(callGateway(itemsCall("连衣裙"), doc));
        // All fourteen fields in alphabetical order. The lists are compared whole, so the order in
        // the answer is checked as well.
        const QStringList expected = {
            "click_url",           "commission",     "commission_num", "commission_rate", "commission_volume",
            "item_location",       "nick",           "num_iid",        "pic_url",         "price",
            "seller_credit_score", "shop_click_url", "title",          "volume"};
        for (pugi::xml_node item : doc.document_element().child("taobaoke_items").children("taobaoke_item")) {
            QStringList children;
            for (pugi::xml_node child : item.children())
                children.append(QString::fromUtf8(child.name()));
            QCOMPARE(children, expected);
        }
        const QString base = QStringLiteral("http://") + QString::fromLatin1(m_gateway->host());
        const auto rows = resultRows(doc);
        QVERIFY(!rows.empty());
        for (const ResultRow& r : rows) {
            QVERIFY(r.priceCents > 0);
            // The rate is in hundredths of a percent and the result is rounded half up to a cent.
            // A price of 99.99 at rate 1250 gives 9999 * 1250 = 12498750, plus 5000 and divided by
            // 10000 is 1250, so 12.50; plain division would give 12.49.
            QCOMPARE(r.commissionCents, (r.priceCents * r.rate + 5000) / 10000);
            // The total is the rounded commission of one sale times the number of sales, so
            // rounding happens before the multiplication.
            QCOMPARE(r.commissionVolumeCents, r.commissionCents * r.commissionNum);
            // The client's own filters: rate 1000..9500, five commissions or more, any credit level.
            QVERIFY(r.rate >= 1000 && r.rate <= 9500);
            QVERIFY(r.commissionNum >= 5);
            // Credit is a score from 1 to 20. The level names map onto it as in filters_data:
            // hearts 1 to 5, diamonds 6 to 10, crowns from 11.
            QVERIFY(r.credit >= 1 && r.credit <= 20);
            QVERIFY(r.volume >= r.commissionNum);
            QVERIFY(!r.nick.isEmpty() && !r.location.isEmpty());
            QCOMPARE(r.picUrl, base + QStringLiteral("/pic/") + r.numIid + QStringLiteral(".jpg"));
            QCOMPARE(r.clickUrl, base + QStringLiteral("/click/") + r.numIid);
            QCOMPARE(r.shopClickUrl,
                     base + QStringLiteral("/shop/") + QString::fromLatin1(QUrl::toPercentEncoding(r.nick)));
        }
        // The default sort of the client: seller credit, highest first.
        for (size_t i = 1; i < rows.size(); ++i)
            QVERIFY(rows[i - 1].credit >= rows[i].credit);

        // Only the fields asked for, still in alphabetical order.
        TestCall few = itemsCall("连衣裙");
        // Asked for in the order title, num_iid and expected the other way round. The last check
        // finds the title right after num_iid, so there are exactly two children.
        few.set("fields", "title,num_iid");
        QVERIFY(callGateway(few, doc));
        const pugi::xml_node item = doc.document_element().child("taobaoke_items").child("taobaoke_item");
        QCOMPARE(QByteArray(item.first_child().name()), QByteArray("num_iid"));
        QCOMPARE(QByteArray(item.last_child().name()), QByteArray("title"));
        QCOMPARE(QByteArray(item.first_child().next_sibling().name()), QByteArray("title"));
    }

    // Walks every page of one search and counts how often each item turns up. This catches items
    // lost or repeated at page borders, which a look at single pages would miss.
    void paging()
    {
        pugi::xml_document doc;
        QHash<QString, int> seen;
        int total = -1;
        int pages = 0;
        // 99 is the highest page number the gateway accepts. The loop normally ends at the first
        // empty page.
        for (int page = 1; page <= 99; ++page) {
            QVERIFY(callGateway(itemsCall("T恤", {}, page), doc));
            if (total < 0) {
                total = totalResults(doc);
                // More than 80 matches guarantee at least three pages to walk.
                QVERIFY(total > 80);
            }
            QCOMPARE(totalResults(doc), total);
            const auto rows = resultRows(doc);
            if (rows.empty()) {
                // Past the last page: no taobaoke_items at all, still the total.
                QVERIFY(doc.document_element().child("taobaoke_items").empty());
                break;
            }
            ++pages;
            // Each page but the last is full. With 95 matches the pages hold 40, 40 and 15.
            QCOMPARE(int(rows.size()), qMin(40, total - (page - 1) * 40));
            for (const ResultRow& r : rows)
                ++seen[r.numIid];
        }
        // Rounds up: 95 matches give (95 + 39) / 40 = 3 pages.
        QCOMPARE(pages, (total + 39) / 40);
        // As many different items as the total, each seen once below, means that none was dropped
        // and none came twice.
        QCOMPARE(int(seen.size()), total);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QCOMPARE(it.value(), 1);

        TestCall small = itemsCall("T恤");
        small.set("page_size", "7");
        QVERIFY(callGateway(small, doc));
        QCOMPARE(int(resultRows(doc).size()), 7);
    }

    void sorts_data()
    {
        QTest::addColumn<QByteArray>("sort");
        for (const char* s :
             {"price_asc", "price_desc", "credit_asc", "credit_desc", "volume_asc", "volume_desc", "commissionRate_asc",
              "commissionRate_desc", "commissionNum_desc", "commissionVolume_desc"})
            QTest::newRow(s) << QByteArray(s);
    }

    void sorts()
    {
        QFETCH(QByteArray, sort);
        // Picks the value that the sort under test orders by, from the start of its name. What
        // matches no prefix is commissionVolume, the last return.
        auto key = [&](const ResultRow& r) -> qint64 {
            if (sort.startsWith("price"))
                return r.priceCents;
            if (sort.startsWith("credit"))
                return r.credit;
            if (sort.startsWith("volume"))
                return r.volume;
            if (sort.startsWith("commissionRate"))
                return r.rate;
            if (sort.startsWith("commissionNum"))
                return r.commissionNum;
            return r.commissionVolumeCents;
        };
        std::vector<ResultRow> rows;
        // Two pages are joined before checking, so the order must also hold across the page
        // border.
        for (int page = 1; page <= 2; ++page) {
            TestCall call = itemsCall("鞋", {}, page);
            call.set("sort", sort);
            pugi::xml_document doc;
            QVERIFY(callGateway(call, doc));
            const auto more = resultRows(doc);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        QCOMPARE(int(rows.size()), 80);
        const bool descending = sort.endsWith("_desc");
        for (size_t i = 1; i < rows.size(); ++i)
            QVERIFY2(descending ? key(rows[i - 1]) >= key(rows[i]) : key(rows[i - 1]) <= key(rows[i]),
                     qPrintable(QStringLiteral("at %1").arg(i)));
        // If all rows had the same value, any order would pass. Different values at the two ends
        // show that the sort had something to do.
        QVERIFY(key(rows.front()) != key(rows.back()));
    }

    // The bounds are in the units of ResultRow: a price of 200.50 is 20050 cents, and level names
    // become scores, so "1crown" is 11. Where a row leaves one side open, the bound is the end of
    // the scale, or 1000000 for the commission count.
    void filters_data()
    {
        QTest::addColumn<QByteArrayList>("set");
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::newRow("price range") << QByteArrayList{"start_price=100", "end_price=200.50"} << "price"
                                     << qint64(10000) << qint64(20050);
        QTest::newRow("crowns and up") << QByteArrayList{"start_credit=1crown"} << "credit" << qint64(11) << qint64(20);
        QTest::newRow("hearts only") << QByteArrayList{"end_credit=5heart"} << "credit" << qint64(1) << qint64(5);
        QTest::newRow("diamonds") << QByteArrayList{"start_credit=1diamond", "end_credit=5diamond"} << "credit"
                                  << qint64(6) << qint64(10);
        QTest::newRow("commission rate") << QByteArrayList{"start_commissionRate=3000", "end_commissionRate=4000"}
                                         << "rate" << qint64(3000) << qint64(4000);
        QTest::newRow("commission count")
            << QByteArrayList{"start_commissionNum=100"} << "num" << qint64(100) << qint64(1000000);
    }

    void filters()
    {
        QFETCH(QByteArrayList, set);
        QFETCH(QString, field);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        pugi::xml_document doc;
        QVERIFY(callGateway(itemsCall("鞋"), doc));
        // This count still carries the client's usual filters, such as the rate from 1000 to 9500.
        // The row under test replaces or adds to them.
        const int unfiltered = totalResults(doc);
        TestCall call = itemsCall("鞋");
        for (const QByteArray& pair : set)
            call.set(pair.left(pair.indexOf('=')), pair.mid(pair.indexOf('=') + 1));
        call.set("page_size", "40");
        QVERIFY(callGateway(call, doc));
        QVERIFY(totalResults(doc) > 0);
        // Strictly fewer matches, but some: a filter that was ignored or that let nothing through
        // would fail here, before the rows of the first page are looked at.
        QVERIFY(totalResults(doc) < unfiltered);
        for (const ResultRow& r : resultRows(doc)) {
            // The field name from the table selects the value; "num" is the remaining case, the
            // commission count.
            const qint64 value = field == QLatin1String("price")    ? r.priceCents
                                 : field == QLatin1String("credit") ? r.credit
                                 : field == QLatin1String("rate")   ? r.rate
                                                                    : r.commissionNum;
            QVERIFY2(value >= min && value <= max, qPrintable(QString::number(value)));
        }
    }

    // A category lists its own items and those of every category below it.
    void categoryListingCoversDescendants()
    {
        pugi::xml_document cats, doc;
        QVERIFY(callGateway(categoriesCall("0"), cats));
        const QByteArray women = cats.document_element().child("item_cats").first_child().child_value("cid");
        QVERIFY(callGateway(itemsCall({}, women), doc));
        QCOMPARE(errorCode(doc), 0);
        const int total = totalResults(doc);
        QVERIFY(total > 400);
        // Category listings carry no highlight markup.
        for (const ResultRow& r : resultRows(doc))
            QVERIFY(!r.title.contains(QStringLiteral("<span")));

        QVERIFY(callGateway(categoriesCall(women), cats));
        // Adds up the direct children alone, since each child's total already covers what lies
        // below it. The sum equals the parent's total when each item belongs to exactly one child;
        // an item listed under two would make it larger.
        int sum = 0;
        int children = 0;
        for (pugi::xml_node cat : cats.document_element().child("item_cats").children("item_cat")) {
            QVERIFY(callGateway(itemsCall({}, cat.child_value("cid")), doc));
            sum += totalResults(doc);
            ++children;
        }
        QVERIFY(children > 1);
        QCOMPARE(sum, total);
    }

    // A search without matches is no error in this dialect: the usual root comes back with a zero
    // count and without the list.
    void noResults()
    {
        pugi::xml_document doc;
        QByteArray raw;
        QVERIFY(callGateway(itemsCall("没有这种宝贝xyz"), doc, &raw));
        QCOMPARE(errorCode(doc), 0);
        QCOMPARE(QByteArray(doc.document_element().name()), QByteArray("taobaoke_items_get_response"));
        QVERIFY(doc.document_element().child("taobaoke_items").empty());
        // Compared as text, because totalResults() would also return 0 if the element were
        // missing.
        QCOMPARE(QByteArray(doc.document_element().child_value("total_results")), QByteArray("0"));
        QVERIFY(raw.endsWith("-->"));
    }

    void pictures()
    {
        pugi::xml_document doc;
        QVERIFY(callGateway(itemsCall("连衣裙"), doc));
        bool smaller = false, larger = false;
        QByteArray firstBytes, firstPath;
        for (const ResultRow& r : resultRows(doc)) {
            // The size suffix goes after the complete file name, so a picture's path ends in
            // ".jpg_b.jpg".
            const QByteArray path = pathOf(r.picUrl) + "_b.jpg";
            const auto reply = m_gateway->request("GET", path);
            QVERIFY(reply.ok);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.header("Content-Type"), QByteArray("image/jpeg"));
            // These three bytes open every JPEG file. The check looks at the content itself, apart
            // from the declared type.
            QVERIFY(reply.body.startsWith("\xFF\xD8\xFF"));
            QImage image;
            QVERIFY(image.loadFromData(reply.body, "JPG"));
            // Collected over the whole page: it must hold pictures below and above 220 pixels, so
            // that both kinds occur in one ordinary search.
            smaller |= image.width() < 220 || image.height() < 220;
            larger |= image.width() > 220 || image.height() > 220;
            if (firstPath.isEmpty()) {
                firstPath = path;
                firstBytes = reply.body;
            }
        }
        QVERIFY(smaller);
        QVERIFY(larger);
        // The same address must give the same bytes again.
        QCOMPARE(m_gateway->request("GET", firstPath).body, firstBytes);
        // The name is well formed but no such item exists, so the answer is 404 and not a made-up
        // picture.
        QCOMPARE(m_gateway->request("GET", "/pic/12345.jpg_b.jpg").status, 404);
    }

    void pages()
    {
        pugi::xml_document doc;
        QVERIFY(callGateway(itemsCall("连衣裙"), doc));
        const ResultRow row = resultRows(doc).front();

        auto click = m_gateway->request("GET", pathOf(row.clickUrl));
        QCOMPARE(click.status, 200);
        // The row's title has highlight tags around the match while the page shows it plain, so
        // the tags are taken out before looking for it.
        QVERIFY(QString::fromUtf8(click.body).contains(QString(row.title).remove(QRegularExpression("</?span[^>]*>"))));

        auto shop = m_gateway->request("GET", pathOf(row.shopClickUrl));
        QCOMPARE(shop.status, 200);
        QVERIFY(QString::fromUtf8(shop.body).contains(row.nick));

        auto channel = m_gateway->request("GET", "/channel/nvzhuang");
        QCOMPARE(channel.status, 200);
        QVERIFY(channel.body.contains("/click/"));

        // The similar-items address carries the keyword in GBK, percent-encoded.
        QStringEncoder gbk("GBK");
        // GBK is not among Qt's built-in encodings and needs a Qt built with support for it; the
        // check stops here when that is absent.
        QVERIFY(gbk.isValid());
        const QByteArray keywordGbk = gbk.encode(QStringLiteral("连衣裙"));
        // Makes sure the GBK bytes differ from the UTF-8 ones. Otherwise the page could show the
        // keyword correctly without having decoded GBK.
        QVERIFY(keywordGbk != QStringLiteral("连衣裙").toUtf8());
        auto similar = m_gateway->request("GET", "/similar?q=" + keywordGbk.toPercentEncoding());
        QCOMPARE(similar.status, 200);
        QVERIFY(QString::fromUtf8(similar.body).contains(QStringLiteral("“连衣裙”")));
        QVERIFY(similar.body.contains("/click/"));

        QCOMPARE(m_gateway->request("GET", "/nowhere").status, 404);
    }

    // Every address a demo app folder made by tessaly-cli names for its links is a page of the gateway.
    void demoFolderAddresses_data()
    {
        // Runs tessaly-cli once and makes one row for each address in the folder's site.ini. The
        // shared gateway must already be running, as its host is written into those addresses.
        QTest::addColumn<QString>("address");
        m_demoFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_demoFolder->isValid());
        QProcess cli;
        cli.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"),
                  {QStringLiteral("make-app-folder"), m_demoFolder->path(), QStringLiteral("--gateway"),
                   QString::fromLatin1(m_gateway->host())});
        QVERIFY(cli.waitForFinished(60000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QSettings site(m_demoFolder->filePath(QStringLiteral("data/site.ini")), QSettings::IniFormat);
        site.beginGroup(QStringLiteral("site"));
        // The links the window offers, whatever else the folder may name.
        QStringList keys{QStringLiteral("HelpPageUrl"),     QStringLiteral("SelectionsPageUrl"),
                         QStringLiteral("CashBackToolUrl"), QStringLiteral("Game3366Url"),
                         QStringLiteral("Game4399Url"),     QStringLiteral("Game7k7kUrl")};
        // Adds further keys ending in "Url" to the six listed above. Those six get a row even if
        // the file lacks them: the address is then empty and fails the scheme check.
        for (const QString& key : site.childKeys())
            if (key.endsWith(QLatin1String("Url")) && !keys.contains(key))
                keys << key;
        for (const QString& key : keys)
            QTest::newRow(qPrintable(key)) << site.value(key).toString();
    }

    void demoFolderAddresses()
    {
        QFETCH(QString, address);
        const QUrl url(address);
        QCOMPARE(url.scheme(), QStringLiteral("http"));
        QCOMPARE(url.authority().toLatin1(), m_gateway->host());
        // Removing scheme and authority leaves the encoded path with its query, the form a request
        // line needs.
        const auto reply = m_gateway->request("GET", url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
        QVERIFY(reply.ok);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QVERIFY(reply.body.contains("<title>"));
    }

    // Only whoever started the gateway, who reads the token it printed, can use the control endpoint.
    void controlNeedsToken_data()
    {
        // Each of the three endpoints is tried with six variants of the token, eighteen rows in
        // all. Just the last variant, the token this gateway printed, may get 200.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("withHeader");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");

        const QByteArray fault = "/_control/fault?kind=500&path=/channel/";
        const QByteArray right = m_gateway->controlToken();
        QVERIFY(!right.isEmpty());
        QVERIFY(m_tbkGateway->controlToken() != right); // made anew at each start
        // Changes the first character to one that is certainly different: '0' becomes '1' and
        // anything else becomes '0'.
        QByteArray flipped = right;
        flipped[0] = flipped[0] == '0' ? '1' : '0';
        for (const auto& [name, method, target] :
             {std::tuple{"fault", "POST", fault}, std::tuple{"clear", "POST", QByteArray("/_control/clear")},
              std::tuple{"stats", "GET", QByteArray("/_control/stats")}}) {
            QTest::addRow("%s, no token", name) << QByteArray(method) << target << false << QByteArray() << 403;
            QTest::addRow("%s, empty token", name) << QByteArray(method) << target << true << QByteArray() << 403;
            // A token of the right form, but printed by the other gateway.
            QTest::addRow("%s, other start's token", name)
                << QByteArray(method) << target << true << m_tbkGateway->controlToken() << 403;
            QTest::addRow("%s, one character off", name) << QByteArray(method) << target << true << flipped << 403;
            // A correct beginning must not be enough; the whole token has to match.
            QTest::addRow("%s, token cut short", name) << QByteArray(method) << target << true << right.left(16) << 403;
            QTest::addRow("%s, right token", name) << QByteArray(method) << target << true << right << 200;
        }
    }

    void controlNeedsToken()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(bool, withHeader);
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        // Starts from a gateway without faults, so the later request to /channel/ shows the effect
        // of this row alone.
        QVERIFY(m_gateway->clearFaults());
        // An empty token still sends the header with nothing after the colon, a different case
        // from sending no header.
        const QByteArray header = withHeader ? "X-Control-Token: " + token + "\r\n" : QByteArray();
        const auto reply = m_gateway->request(method, target, 60000, header);
        QVERIFY(reply.ok);
        QCOMPARE(reply.status, status);
        // A refused fault was not added.
        QCOMPARE(m_gateway->request("GET", "/channel/a").status, status == 200 && target.contains("fault") ? 500 : 200);
        QVERIFY(m_gateway->clearFaults());
    }

    // A head that never ends, in many short lines or a few long ones, is cut off with 431 before the
    // gateway has taken more than its limit, and the connection is closed.
    void headerSizeCapped_data()
    {
        // The limit counts the Host line as well: with 99 filler lines there are 100 headers,
        // which pass, and one more is refused. Twenty lines of 4012 bytes, about 80 KB, stay far
        // below that count and are refused for their size.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("lines"); // filler lines after the Host line; 0: without end
        QTest::addColumn<int>("status");

        QTest::newRow("a hundred header lines") << QByteArray("X-Filler: a") << 99 << 200;
        QTest::newRow("a hundred and one") << QByteArray("X-Filler: a") << 100 << 431;
        QTest::newRow("many short lines") << QByteArray("X-Filler: a") << 5000 << 431;
        QTest::newRow("long lines past the byte cap") << "X-Filler: " + QByteArray(4000, 'a') << 20 << 431;
        QTest::newRow("short lines without end") << QByteArray("X-Filler: a") << 0 << 431;
        QTest::newRow("long lines without end") << "X-Filler: " + QByteArray(4000, 'a') << 0 << 431;
    }

    void headerSizeCapped()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, lines);
        QFETCH(int, status);
        RawConnection client(m_gateway->port());
        QVERIFY(client.isOpen());
        // HTTP/1.0 without keep-alive has the gateway close after its answer, so status() can read
        // to the end instead of waiting out its time.
        QByteArray pending = "GET /channel/x HTTP/1.0\r\nHost: " + m_gateway->host() + "\r\n";
        // Sent as fast as the gateway reads, until its answer; at most 16 MiB and 20 s.
        QDeadlineTimer deadline(20000);
        qint64 sent = 0;
        int queued = 0;
        while (sent < 16 * 1024 * 1024 && !deadline.hasExpired() && !client.answered()) {
            if (pending.isEmpty()) {
                // queued counts the lines handed out, with the closing empty line as the last. For
                // 99 lines, values 0 to 98 give filler, 99 gives the empty line and 100 ends the
                // loop. With lines at 0 the head has no end, and just the gateway or the limits
                // stop it.
                if (lines > 0 && queued > lines)
                    break; // the empty line is out
                pending = lines == 0 || queued < lines ? line + "\r\n" : QByteArray("\r\n");
                ++queued;
            }
            const qsizetype taken = client.send(pending);
            // The gateway has closed while lines were still going out. That is expected for the
            // refused rows, and the status is still read below.
            if (taken < 0)
                break;
            if (taken == 0)
                client.answered(10); // the socket's buffers are full: wait a moment
            // A send may take part of a line. The rest stays in pending and goes out next, so the
            // lines arrive whole.
            pending.remove(0, taken);
            sent += taken;
        }
        QCOMPARE(client.status(), status);
    }

    // A head sent a byte at a time, slower than any client sends, is cut off with 408.
    void slowHeadCutOff()
    {
        RawConnection client(m_gateway->port());
        QVERIFY(client.isOpen());
        QVERIFY(client.send("GET /channel/x HTTP/1.1\r\n") > 0);
        // A header line every 1.5 s is within the read time-out of each byte; the head never ends.
        QDeadlineTimer deadline(15000);
        // answered() does two jobs: it notices the gateway's reply and otherwise waits 1.5 s,
        // which sets the pace of the lines. A gateway that timed each read but not the whole head
        // would still be waiting after 15 s.
        while (!deadline.hasExpired() && !client.answered(1500))
            if (client.send("X: y\r\n") < 0)
                break;
        QCOMPARE(client.status(), 408);
    }

    // Seventy connections dribbling their heads take every worker; a new request is still answered
    // while they go on, long before their heads would time out.
    void newRequestServedWhileSlowClientsHoldWorkers()
    {
        // Uses a gateway of its own, since the shared one would be left with its workers taken.
        GatewayProcess gateway;
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        // RawConnection cannot be copied, so the vector holds pointers. Clearing it at the end of
        // the test closes all seventy.
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < 70; ++i) {
            slow.push_back(std::make_unique<RawConnection>(gateway.port()));
            QVERIFY(slow.back()->isOpen());
            QVERIFY(slow.back()->send("GET /channel/slow HTTP/1.1\r\n") > 0);
        }
        QTest::qWait(500); // they have the workers
        RawConnection client(gateway.port());
        QVERIFY(client.isOpen());
        QVERIFY(client.send("GET /channel/x HTTP/1.0\r\nHost: " + gateway.host() + "\r\n\r\n") > 0);
        // The slow ones send a byte every 300 ms meanwhile; a head may take 5 s, so within 3 s none of
        // them has run out of time.
        QDeadlineTimer deadline(3000);
        // Waits up to 300 ms for the new client's answer, then adds one byte to each unfinished
        // head. The loop therefore ends as soon as the answer is there.
        while (!deadline.hasExpired() && !client.answered(300))
            for (const auto& connection : slow)
                connection->send("X");
        QVERIFY2(client.answered(), "no answer while the slow connections went on");
        QCOMPARE(client.status(), 200);
    }

    void faultsThroughControl()
    {
        QVERIFY(m_gateway->clearFaults());
        // 500 on the third and fourth matching requests only.
        QVERIFY(m_gateway->addFault("500", "/channel/", 2, 2));
        // The last two arguments above are how often the fault strikes and how many matching
        // requests pass first. With 2 and 2, five requests give 200, 200, 500, 500, 200.
        QList<int> statuses;
        for (int i = 0; i < 5; ++i)
            statuses.append(m_gateway->request("GET", "/channel/a").status);
        QCOMPARE(statuses, QList<int>({200, 200, 500, 500, 200}));
        // A used-up fault stays in the list with its count of hits until the faults are cleared.
        QCOMPARE(m_gateway->stats().value("faults").toArray().first().toObject().value("hits").toInt(), 2);

        // The connection is dropped before any header arrives. With a count of 1 the next request
        // to the same path is served normally.
        QVERIFY(m_gateway->addFault("reset", "/channel/r", 1));
        auto reset = m_gateway->request("GET", "/channel/r");
        QVERIFY(!reset.ok);
        QVERIFY(reset.headers.isEmpty());
        QVERIFY(m_gateway->request("GET", "/channel/r").ok);

        QVERIFY(m_gateway->addFault("truncate", "/channel/t", 1));
        auto truncated = m_gateway->request("GET", "/channel/t");
        // The status line and headers arrive intact, so the status is 200, yet ok is false because
        // the body ends early. Callers have to look at both.
        QCOMPARE(truncated.status, 200);
        QVERIFY(!truncated.ok); // fewer bytes than Content-Length declared
        QVERIFY(truncated.header("Content-Length").toLongLong() > truncated.body.size());

        QVERIFY(m_gateway->addFault("notjpeg", "/pic/", 1));
        pugi::xml_document doc;
        QVERIFY(callGateway(itemsCall("连衣裙"), doc));
        const QByteArray pic = pathOf(resultRows(doc).front().picUrl) + "_b.jpg";
        // The first request gets a PNG under status 200 and the next one the real JPEG, so this
        // fault shows in the bytes and not in the status.
        auto png = m_gateway->request("GET", pic);
        QCOMPARE(png.status, 200);
        QVERIFY(png.body.startsWith("\x89PNG"));
        QVERIFY(m_gateway->request("GET", pic).body.startsWith("\xFF\xD8\xFF"));

        QVERIFY(m_gateway->addFault("redirect", "/channel/d", 1));
        auto moved = m_gateway->request("GET", "/channel/d?x=1");
        QCOMPARE(moved.status, 302);
        // The redirect points back to the very address asked for, query included. The fault
        // strikes once, so a client that follows it would be served the second time.
        QCOMPARE(moved.header("Location"), QByteArray("/channel/d?x=1"));

        // A hang holds the request until the client leaves, then frees its worker.
        QVERIFY(m_gateway->addFault("hang", "/channel/h", 1));
        // The client gives up after 500 ms, as a hang sends nothing at all, not even headers.
        auto hung = m_gateway->request("GET", "/channel/h", 500);
        QVERIFY(!hung.ok);
        QVERIFY(hung.headers.isEmpty());
        // The stats request counts itself, so 1 means that the hung request is gone. The value is
        // polled because the gateway may notice the client's leaving a little later.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway->stats().value("active").toInt(), 1,
                                  20000); // the stats call itself

        // An unknown kind of fault is refused, and after clearing, the list is empty and the path
        // answers normally again.
        QVERIFY(!m_gateway->addFault("melt", "/"));
        QVERIFY(m_gateway->clearFaults());
        QVERIFY(m_gateway->stats().value("faults").toArray().isEmpty());
        QCOMPARE(m_gateway->request("GET", "/channel/a").status, 200);
    }

    void faultsByFlag()
    {
        // The flag takes kind, path and an optional count, separated by colons, and latency has
        // its milliseconds after an equals sign. The 500 strikes once; the latency fault has no
        // count.
        GatewayProcess faulty({QStringLiteral("--fault"), QStringLiteral("500:/router/rest:1"),
                               QStringLiteral("--fault"), QStringLiteral("latency=50:/channel/")});
        QVERIFY2(faulty.start(), qPrintable(faulty.error()));
        const QByteArray target = categoriesCall("0").target(GatewayProcess::appSecret());
        QCOMPARE(faulty.request("GET", target).status, 500);
        QCOMPARE(faulty.request("GET", target).status, 200);
        QCOMPARE(faulty.request("GET", "/channel/x").status, 200);
        // One line for each request, in the order sent. The process is new, so there are exactly
        // these three.
        const auto lines = faulty.logLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).value("fault").toString(), QStringLiteral("500"));
        QCOMPARE(lines.at(0).value("status").toInt(), 500);
        // The "fault" key is written just for a request that a fault struck, so its absence is the
        // normal case.
        QVERIFY(!lines.at(1).contains("fault"));
        QCOMPARE(lines.at(2).value("fault").toString(), QStringLiteral("latency"));
    }

    // Sends four requests, one each with a good, a wrong and a missing signature and one for a
    // page, then checks what the log says of each.
    void requestLog()
    {
        GatewayProcess logged;
        QVERIFY2(logged.start(), qPrintable(logged.error()));
        pugi::xml_document doc;
        QVERIFY(callGateway(itemsCall("连衣裙"), doc, nullptr, SignMode::Good, &logged));
        QVERIFY(callGateway(itemsCall("连衣裙"), doc, nullptr, SignMode::OffByOne, &logged));
        QVERIFY(callGateway(itemsCall("连衣裙"), doc, nullptr, SignMode::None, &logged));
        QCOMPARE(logged.request("GET", "/channel/x").status, 200);

        const auto lines = logged.logLines();
        QCOMPARE(lines.size(), 4);
        // All nine keys must be in every line, including the one for a page without parameters. A
        // value that does not apply is null, not left out.
        for (const QJsonObject& line : lines)
            for (const char* key :
                 {"time", "method", "path", "params", "raw_query", "remote", "status", "error_code", "signature_ok"})
                QVERIFY2(line.contains(QLatin1String(key)), key);

        const QJsonObject good = lines.at(0);
        QCOMPARE(good.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(good.value("path").toString(), QStringLiteral("/router/rest"));
        QCOMPARE(good.value("status").toInt(), 200);
        QCOMPARE(good.value("signature_ok").toBool(), true);
        QVERIFY(good.value("error_code").isNull());
        QCOMPARE(good.value("params").toObject().value("keyword").toString(), QStringLiteral("连衣裙"));
        // The log has the query twice: decoded by name in "params" and exactly as it was sent,
        // percent-encoded, in "raw_query".
        QVERIFY(good.value("raw_query").toString().contains(QStringLiteral("keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99")));
        QVERIFY(good.value("remote").toString().startsWith(QStringLiteral("127.0.0.1:")));

        // The default of true matters: a missing or null value would yield it and fail the
        // comparison, so this passes for a real false alone.
        QCOMPARE(lines.at(1).value("signature_ok").toBool(true), false);
        QCOMPARE(lines.at(1).value("error_code").toInt(), 25);
        // Null says that no signature was checked, as opposed to false for one that was wrong. The
        // page request below has the same value.
        QVERIFY(lines.at(2).value("signature_ok").isNull());
        QCOMPARE(lines.at(2).value("error_code").toInt(), 24);
        QVERIFY(lines.at(3).value("signature_ok").isNull());
        QCOMPARE(lines.at(3).value("path").toString(), QStringLiteral("/channel/x"));
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("app without secret") << QStringList{"--app", "nosecret"};
        QTest::newRow("app without key") << QStringList{"--app", ":secret"};
        QTest::newRow("port not a number") << QStringList{"--port", "http"};
        QTest::newRow("port too large") << QStringList{"--port", "70000"};
        QTest::newRow("negative latency") << QStringList{"--latency-ms", "-5"};
        QTest::newRow("unknown fault") << QStringList{"--fault", "melt:/pic/"};
        QTest::newRow("fault without path") << QStringList{"--fault", "hang"};
        QTest::newRow("latency fault without ms") << QStringList{"--fault", "latency:/pic/"};
        QTest::newRow("ban that is no number") << QStringList{"--fault", "ban=soon:/router/rest"};
        QTest::newRow("unknown option") << QStringList{"--colour"};
        QTest::newRow("unknown dialect") << QStringList{"--api", "modern"};
        QTest::newRow("stray argument") << QStringList{"8080"};
    }

    void badCommandLines()
    {
        QFETCH(QStringList, args);
        QProcess process;
        process.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-gateway"), args);
        // A gateway that accepted the arguments would go on serving, so the wait would run out and
        // fail the row.
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Exit code 2 is for a command line it cannot use, with the message on standard error and
        // nothing on standard output. portInUse expects 1 for a start that fails although the
        // arguments are fine.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QVERIFY(process.readAllStandardError().contains("tessaly-gateway:"));
    }

    void portInUse()
    {
        QProcess second;
        second.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-gateway"),
                     {QStringLiteral("--port"), QString::number(m_gateway->port())});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 1);
        // The message must name the port, so that the user can see which one is taken.
        QVERIFY(second.readAllStandardError().contains(QByteArray::number(m_gateway->port())));
    }

    void helpNamesEveryFaultAndEndpoint()
    {
        QProcess process;
        process.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-gateway"), {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        // Help that was asked for goes to standard output with exit code 0, unlike the message for
        // a wrong option.
        const QByteArray help = process.readAllStandardOutput();
        for (const char* word : {"--api",
                                 "tbk",
                                 "hmac-sha256",
                                 "--port",
                                 "--app",
                                 "--log",
                                 "--latency-ms",
                                 "--rate-limit",
                                 "--deny",
                                 "--fault",
                                 "hang",
                                 "reset",
                                 "truncate",
                                 "500",
                                 "notjpeg",
                                 "oversize",
                                 "redirect",
                                 "/_control/fault",
                                 "/_control/clear",
                                 "/_control/stats",
                                 "X-Control-Token",
                                 "/router/rest",
                                 "/similar"})
            QVERIFY2(help.contains(word), word);
    }

    // Today's dialect: the checks of a request, in the order the platform makes them.
    void tbkRequestChecks_data()
    {
        // Each row changes a valid search, setting parameters first and removing others after.
        // signedWith lets the signature be made by another method than the one sent; left empty,
        // the two agree.
        QTest::addColumn<QByteArrayList>("set");
        QTest::addColumn<QByteArrayList>("removed");
        QTest::addColumn<QByteArray>("signedWith"); // empty: as sign_method says
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const QByteArrayList none;
        QTest::newRow("md5") << none << none << QByteArray() << 0 << QString();
        QTest::newRow("hmac-sha256") << QByteArrayList{"sign_method=hmac-sha256"} << none << QByteArray() << 0
                                     << QString();
        QTest::newRow("hmac") << QByteArrayList{"sign_method=hmac"} << none << QByteArray() << 0 << QString();
        QTest::newRow("the method before the upgrade")
            << QByteArrayList{"method=taobao.tbk.dg.material.optional"} << none << QByteArray() << 22
            << QStringLiteral("Invalid method");
        // Signed over the raw value: the signature passes, and the search finds nothing.
        QTest::newRow("blank and plus in q, signed raw")
            << QByteArrayList{"q=连衣裙 a+b", "sign_method=hmac-sha256"} << none << QByteArray() << 15
            << QStringLiteral("Remote service error");
        // The empty parameter is sent but not signed. A gateway that put its bare name into the
        // text would get another signature and refuse the call.
        QTest::newRow("empty value left out of the signature")
            << QByteArrayList{"sort="} << none << QByteArray() << 0 << QString();
        // The signature is correct for hmac-sha256, but the request says md5. The gateway has to
        // go by what the request declares and not try other methods.
        QTest::newRow("md5 sent, hmac-sha256 signed")
            << none << none << QByteArray("hmac-sha256") << 25 << QStringLiteral("Invalid signature");
        QTest::newRow("hmac-sha256 sent, md5 signed") << QByteArrayList{"sign_method=hmac-sha256"} << none
                                                      << QByteArray("md5") << 25 << QStringLiteral("Invalid signature");
        // A call signed the classic way, without sign_method, is refused for the missing argument
        // and not taken as md5.
        QTest::newRow("classic signing") << none << QByteArrayList{"sign_method"} << QByteArray("md5") << 40
                                         << QStringLiteral("Missing required arguments:sign_method");
        QTest::newRow("unknown sign method") << QByteArrayList{"sign_method=sha1"} << none << QByteArray("md5") << 41
                                             << QStringLiteral("Invalid arguments:sign_method");
        QTest::newRow("no adzone") << none << QByteArrayList{"adzone_id"} << QByteArray() << 40
                                   << QStringLiteral("Missing required arguments:adzone_id");
        QTest::newRow("neither q nor cat") << none << QByteArrayList{"q"} << QByteArray() << 40
                                           << QStringLiteral("Missing required arguments:q or cat");
        // The limit here is 100 items a page, while the classic search refuses 41.
        QTest::newRow("page size over 100") << QByteArrayList{"page_size=101"} << none << QByteArray() << 41
                                            << QStringLiteral("Invalid arguments:page_size");
        // cat is a list separated by commas, and a single part that is no number makes the whole
        // argument invalid.
        QTest::newRow("cat not numbers") << QByteArrayList{"cat=50010001,x"} << none << QByteArray() << 41
                                         << QStringLiteral("Invalid arguments:cat");
        // A sort the classic search accepts but this one does not know; the two dialects have
        // separate lists of names.
        QTest::newRow("unknown sort") << QByteArrayList{"sort=credit_desc"} << none << QByteArray() << 41
                                      << QStringLiteral("Invalid arguments:sort");
        QTest::newRow("timestamp eleven minutes old") << QByteArrayList{"timestamp=" + TestCall::now(-11 * 60)} << none
                                                      << QByteArray() << 31 << QStringLiteral("Invalid timestamp");
        QTest::newRow("classic method") << QByteArrayList{"method=taobao.taobaoke.items.get"} << none << QByteArray()
                                        << 22 << QStringLiteral("Invalid method");
        QTest::newRow("unknown app") << QByteArrayList{"app_key=999"} << none << QByteArray() << 29
                                     << QStringLiteral("Invalid app Key");
    }

    void tbkRequestChecks()
    {
        QFETCH(QByteArrayList, set);
        QFETCH(QByteArrayList, removed);
        QFETCH(QByteArray, signedWith);
        QFETCH(int, code);
        QFETCH(QString, message);

        TbkCall call = TbkCall::search("连衣裙");
        // Writing through the map's index adds a parameter or replaces the default one, so
        // "sign_method=hmac" overrides the md5 of search().
        for (const QByteArray& pair : set)
            call.params[pair.left(pair.indexOf('='))] = pair.mid(pair.indexOf('=') + 1);
        for (const QByteArray& name : removed)
            call.params.erase(name);

        pugi::xml_document doc;
        QByteArray raw;
        QVERIFY2(callTbk(call.target(signedWith), doc, &raw), raw.constData());
        const pugi::xml_node root = doc.document_element();
        // Errors and results alike must carry a request id, so this is checked before the two
        // cases part.
        QVERIFY(!QByteArray(root.child_value("request_id")).isEmpty());
        QCOMPARE(errorCode(doc), code);
        if (code != 0) {
            QCOMPARE(QString::fromUtf8(root.child_value("msg")), message);
        } else {
            QCOMPARE(QByteArray(root.name()), QByteArray("tbk_dg_material_optional_upgrade_response"));
            QVERIFY(root.child("total_results"));
        }
    }

    // The categories keep their method and answer; only the signing is today's.
    void tbkCategories()
    {
        TbkCall call;
        // Built from nothing instead of from search(), whose page and adzone parameters do not
        // belong to this call.
        call.params = {{"app_key", GatewayProcess::appKey()},
                       {"fields", "cid,parent_cid,name,is_parent"},
                       {"method", "taobao.itemcats.get"},
                       {"parent_cid", "0"},
                       {"sign_method", "hmac-sha256"},
                       {"timestamp", TestCall::now()},
                       {"v", "2.0"}};
        pugi::xml_document tbk, classic;
        QVERIFY(callTbk(call.target(), tbk));
        QVERIFY(callGateway(categoriesCall("0"), classic));
        const pugi::xml_node cats = tbk.document_element().child("item_cats");
        QCOMPARE(QByteArray(cats.attribute("list").value()), QByteArray("true"));
        std::ostringstream tbkCats, classicCats;
        // Printing both lists without indentation turns them into strings, so a single comparison
        // covers every category, field and their order.
        cats.print(tbkCats, "", pugi::format_raw);
        classic.document_element().child("item_cats").print(classicCats, "", pugi::format_raw);
        QCOMPARE(QByteArray::fromStdString(tbkCats.str()), QByteArray::fromStdString(classicCats.str()));

        // The rule about sign_method holds for the categories too: without it the answer is 40 and
        // not the list.
        call.params.erase("sign_method");
        QVERIFY(callTbk(call.target("md5"), tbk));
        QCOMPARE(errorCode(tbk), 40);
    }

    // A page of the material search: the same items as the classic search for the keyword, under
    // open ids, in nested objects, with protocol-relative links that lead somewhere, a coupon among
    // the promotions of some of them and a price cut that is no coupon on others.
    void tbkAnswer()
    {
        pugi::xml_document doc, classic;
        QByteArray raw;
        QVERIFY(callTbk(TbkCall::search("连衣裙").target(), doc, &raw));
        QVERIFY(raw.contains("<result_list list=\"true\"><map_data><item_basic_info>"));
        // Names of the classic answer, and a flat coupon field, must not appear anywhere in this
        // one; the coupon is found among the promotions instead.
        QVERIFY(!raw.contains("num_iid"));
        QVERIFY(!raw.contains("<nick>"));
        QVERIFY(!raw.contains("coupon_info"));
        // Without the client's filters and sort the classic search lists the same items in the
        // same order, so items[i] and rows[i] describe one item throughout the loop.
        QVERIFY(callGateway(unfilteredItemsCall("连衣裙"), classic));
        const auto items = tbkItems(doc);
        const auto rows = resultRows(classic);
        QCOMPARE(int(items.size()), 40);
        QCOMPARE(QByteArray(doc.document_element().child_value("total_results")).toInt(), totalResults(classic));

        static const QRegularExpression openId(QStringLiteral("^[A-Za-z0-9_-]{20,}$"));
        static const QRegularExpression digits(QStringLiteral("^\\d+$"));
        static const QRegularExpression money(QStringLiteral("^\\d+\\.\\d\\d$"));
        static const QRegularExpression coupon(QStringLiteral("^满(\\d+)减(\\d+)$"));
        QSet<QString> ids;
        int withCoupon = 0, withCut = 0, tmall = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const TbkItem& item = items[i];
            // An open id has at least twenty letters, digits, '-' or '_'. It must not be a plain
            // number, nor contain the numeric id of the same item.
            QVERIFY2(openId.match(item.itemId).hasMatch(), qPrintable(item.itemId));
            QVERIFY(!digits.match(item.itemId).hasMatch());
            QVERIFY(!item.itemId.contains(rows[i].numIid));
            ids.insert(item.itemId);
            // The same item as the classic row: its picture, title and price.
            QCOMPARE(item.pictUrl,
                     QStringLiteral("//127.0.0.1:%1/pic/%2.jpg").arg(m_tbkGateway->port()).arg(rows[i].numIid));
            // Highlight tags are stripped from both titles, so the comparison is about the text.
            // The next check then requires that this dialect sends no tags at all.
            QCOMPARE(QString(item.title).remove(QStringLiteral("<span class=H>")).remove(QStringLiteral("</span>")),
                     QString(rows[i].title).remove(QStringLiteral("<span class=H>")).remove(QStringLiteral("</span>")));
            QVERIFY(!item.title.contains(QLatin1Char('<')));
            QCOMPARE(cents(item.zkFinalPrice.toUtf8().constData()), rows[i].priceCents);
            // The list price, where the item has one, is not below the selling price.
            if (!item.reservePrice.isEmpty()) {
                QVERIFY(money.match(item.reservePrice).hasMatch());
                QVERIFY(cents(item.reservePrice.toUtf8().constData()) >= rows[i].priceCents);
            }
            QCOMPARE(item.provcity, rows[i].location);
            QCOMPARE(item.volume, QString::number(rows[i].volume));
            QVERIFY(!item.shopTitle.isEmpty());
            QVERIFY(digits.match(item.sellerId).hasMatch());
            QVERIFY(item.userType == u"0" || item.userType == u"1");
            tmall += item.userType == u"1";

            // The price paid is the price less every promotion on the path.
            qint64 off = 0;
            // Adds up the fees of all promotions, coupon or not. An item without promotions keeps
            // 0 and is paid at its price.
            for (const QString& fee : item.promotionFees)
                off += cents(fee.toUtf8().constData());
            const qint64 paid = cents(item.finalPrice.toUtf8().constData());
            // The result does not fall below one cent. A price of 128.00 with a coupon of 19.00
            // gives 12800 - 1900 = 10900 cents.
            QCOMPARE(paid, std::max<qint64>(1, rows[i].priceCents - off));
            // The rates in percent as decimals, the income rate the commission's and the subsidy's
            // together; the amounts on the price paid.
            const qint64 subsidyRate = item.subsidyRate.isEmpty() ? 0 : cents(item.subsidyRate.toUtf8().constData());
            // cents() turns "12.50" percent into 1250, the very number the classic answer gives as
            // its rate, so the two can be compared directly.
            QCOMPARE(cents(item.commissionRate.toUtf8().constData()), qint64(rows[i].rate));
            QCOMPARE(cents(item.incomeRate.toUtf8().constData()), qint64(rows[i].rate) + subsidyRate);
            // The commission is worked out on the price paid, not on the price before promotions.
            // With 109.00 paid and rate 1250 it is (10900 * 1250 + 5000) / 10000 = 1363 cents,
            // where 1362.5 has been rounded up.
            QCOMPARE(cents(item.commissionAmount.toUtf8().constData()), (paid * rows[i].rate + 5000) / 10000);
            if (subsidyRate > 0)
                QCOMPARE(cents(item.subsidyAmount.toUtf8().constData()), (paid * subsidyRate + 5000) / 10000);
            else
                QVERIFY(item.subsidyAmount.isEmpty());

            QVERIFY2(item.clickUrl.startsWith(QStringLiteral("//127.0.0.1:")), qPrintable(item.clickUrl));
            // The link is followed, not just looked at: it must lead to a page that shows this
            // item's title, escaped for HTML.
            const auto page = m_tbkGateway->request("GET", pathOfLink(item.clickUrl));
            QCOMPARE(page.status, 200);
            QVERIFY(page.body.contains(item.title.toHtmlEscaped().toUtf8()));

            withCut += item.promotionTitles.contains(QStringLiteral("单品直降"));
            // The position of the coupon in the parallel lists, or -1. Without a coupon there must
            // be no share link either, and the rest of the loop does not apply.
            const qsizetype at = item.promotionTitles.indexOf(QStringLiteral("商品券"));
            if (at < 0) {
                QVERIFY(item.couponShareUrl.isEmpty());
                continue;
            }
            ++withCoupon;
            QVERIFY(item.couponShareUrl.startsWith(QStringLiteral("//127.0.0.1:")));
            const auto m = coupon.match(item.promotionDescs[at]);
            QVERIFY2(m.hasMatch(), qPrintable(item.promotionDescs[at]));
            // The description and the fee must agree. "满69减19" takes off 19 whole units, so the
            // fee has to be 19.00, or 1900 cents, and the amount needed, 69, must be larger than
            // the reduction.
            QCOMPARE(cents(item.promotionFees[at].toUtf8().constData()), m.captured(2).toLongLong() * 100);
            QVERIFY(m.captured(1).toInt() > m.captured(2).toInt());
            const auto couponPage = m_tbkGateway->request("GET", pathOfLink(item.couponShareUrl));
            QCOMPARE(couponPage.status, 200);
            QVERIFY(couponPage.body.contains(item.promotionDescs[at].toUtf8()));
        }
        // Forty different ids on a page of forty, so no two items share one.
        QCOMPARE(ids.size(), 40);
        // Some items but not all must have each feature, so that a client's handling of both cases
        // is met on one page.
        QVERIFY(withCoupon > 0 && withCoupon < 40);
        QVERIFY(withCut > 0 && withCut < 40);
        QVERIFY(tmall > 0 && tmall < 40);

        // The ids stay the same from one answer to the next.
        pugi::xml_document again;
        QVERIFY(callTbk(TbkCall::search("连衣裙").target("md5"), again));
        QCOMPARE(tbkItems(again).front().itemId, items.front().itemId);
    }

    // The platform orders and filters the whole result, by the price the buyer pays.
    void tbkSortAndFilters_data()
    {
        // The check column is a phrase, and each part found in it switches on a test in the loop,
        // so "coupon tmall from 20 paid ascending" makes four of them apply to every item.
        QTest::addColumn<QByteArrayList>("set");
        QTest::addColumn<QString>("check");
        QTest::newRow("price ascending") << QByteArrayList{"sort=final_promotion_price_asc"} << "paid ascending";
        QTest::newRow("price descending") << QByteArrayList{"sort=final_promotion_price_des"} << "paid descending";
        QTest::newRow("sales") << QByteArrayList{"sort=total_sales_des"} << "volume descending";
        QTest::newRow("commission rate") << QByteArrayList{"sort=tk_rate_des"} << "rate descending";
        QTest::newRow("with a coupon") << QByteArrayList{"has_coupon=true"} << "coupon";
        QTest::newRow("Tmall") << QByteArrayList{"is_tmall=true"} << "tmall";
        QTest::newRow("price range") << QByteArrayList{"start_price=50", "end_price=120"} << "50 to 120";
        QTest::newRow("all at once") << QByteArrayList{"has_coupon=true", "is_tmall=true", "start_price=20",
                                                       "sort=final_promotion_price_asc"}
                                     << "coupon tmall from 20 paid ascending";
    }
    void tbkSortAndFilters()
    {
        QFETCH(QByteArrayList, set);
        QFETCH(QString, check);
        TbkCall call = TbkCall::search("女装");
        pugi::xml_document plain, doc;
        // Sent before the row's parameters are put in, as the same call is changed afterwards. Its
        // total is what the filtered or sorted one is measured against.
        QVERIFY(callTbk(call.target(), plain));
        for (const QByteArray& pair : set)
            call.params[pair.left(pair.indexOf('='))] = pair.mid(pair.indexOf('=') + 1);
        QVERIFY(callTbk(call.target(), doc));
        QCOMPARE(errorCode(doc), 0);
        const auto items = tbkItems(doc);
        QCOMPARE(int(items.size()), 40);
        // Prices are compared in cents, so the bounds 50 and 120 appear below as 5000 and 12000.
        const auto paid = [](const TbkItem& item) { return cents(item.finalPrice.toUtf8().constData()); };
        const int total = totalResults(doc);
        // More than one page of matches, so that a second page exists for the check at the end.
        QVERIFY(total > 40);
        // A filter takes items out of the whole result; a sort keeps them all.
        if (set.first().startsWith("sort=") && set.size() == 1)
            QCOMPARE(total, totalResults(plain));
        else
            QVERIFY(total < totalResults(plain));
        for (size_t i = 0; i < items.size(); ++i) {
            const TbkItem& item = items[i];
            if (check.contains(u"coupon"))
                QVERIFY(item.promotionTitles.contains(QStringLiteral("商品券")) && !item.couponShareUrl.isEmpty());
            if (check.contains(u"tmall"))
                QCOMPARE(item.userType, QStringLiteral("1"));
            if (check.contains(u"50 to 120"))
                QVERIFY2(paid(item) >= 5000 && paid(item) <= 12000, qPrintable(item.finalPrice));
            if (check.contains(u"from 20"))
                QVERIFY(paid(item) >= 2000);
            // From here on an item is compared with the one before it, which the first does not
            // have.
            if (i == 0)
                continue;
            const TbkItem& before = items[i - 1];
            if (check.contains(u"paid ascending"))
                QVERIFY(paid(before) <= paid(item));
            if (check.contains(u"paid descending"))
                QVERIFY(paid(before) >= paid(item));
            if (check.contains(u"volume descending"))
                QVERIFY(before.volume.toInt() >= item.volume.toInt());
            // The platform's commission-rate order is the seller's rate, without the subsidy.
            if (check.contains(u"rate descending"))
                QVERIFY(cents(before.commissionRate.toUtf8().constData()) >=
                        cents(item.commissionRate.toUtf8().constData()));
        }
        // The order goes on over the next page.
        if (check.contains(u"paid ascending")) {
            // Changing the page changes the signed text, and target() makes a new signature at
            // each call.
            call.params["page_no"] = "2";
            pugi::xml_document next;
            QVERIFY(callTbk(call.target(), next));
            QVERIFY(paid(tbkItems(next).front()) >= paid(items.back()));
        }
    }

    // The platform's answers that are no list: nothing found, a missing permission, flow control.
    void tbkPlatformErrors_data()
    {
        // Each row has its own command-line options and states how many calls to make, as flow
        // control does not show until the second. Code 0 with empty texts means that the answer is
        // no error.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("q");
        QTest::addColumn<int>("calls"); // the last one is checked
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("subCode");
        QTest::addColumn<QString>("subMsg");
        // This dialect reports an empty result as error 15 with sub code 50001, where the classic
        // search returns a count of 0.
        QTest::newRow("nothing found") << QStringList() << QByteArray("qqxxzzvvjj") << 1 << 15 << "50001"
                                       << QStringLiteral("无结果");
        QTest::newRow("past the last page")
            << QStringList() << QByteArray("page 100") << 1 << 15 << "50001" << QStringLiteral("无结果");
        QTest::newRow("no permission") << QStringList{"--deny", "taobao.tbk.dg.material.optional.upgrade"}
                                       << QByteArray("连衣裙") << 1 << 11 << "isv.permission-api-package-limit"
                                       << "scope ( taobao.tbk.dg.material.optional.upgrade )";
        // Denying one method must leave the others usable, so the search still succeeds.
        QTest::newRow("another method denied")
            << QStringList{"--deny", "taobao.itemcats.get"} << QByteArray("连衣裙") << 1 << 0 << ""
            << "";
        QTest::newRow("flow control") << QStringList{"--rate-limit", "1"} << QByteArray("连衣裙") << 2 << 7
                                      << "accesscontrol.limited-by-app-access-count"
                                      << "This ban will last for 1 more seconds";
        // The ban fault: a wait of any length, or none said at all.
        QTest::newRow("ban, nine digits")
            << QStringList{"--fault", "ban=999999999:/router/rest"} << QByteArray("连衣裙") << 1 << 7
            << "accesscontrol.limited-by-app-access-count"
            << "This ban will last for 999999999 more seconds";
        QTest::newRow("ban, ten digits") << QStringList{"--fault", "ban=1234567890:/router/rest"}
                                         << QByteArray("连衣裙") << 1 << 7
                                         << "accesscontrol.limited-by-app-access-count"
                                         << "This ban will last for 1234567890 more seconds";
        // With no number given the ban still comes with its code and sub code, but the message
        // about the wait is empty.
        QTest::newRow("ban, no wait said") << QStringList{"--fault", "ban:/router/rest"} << QByteArray("连衣裙") << 1
                                           << 7 << "accesscontrol.limited-by-app-access-count"
                                           << "";
    }
    void tbkPlatformErrors()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, q);
        QFETCH(int, calls);
        QFETCH(int, code);
        QFETCH(QString, subCode);
        QFETCH(QString, subMsg);
        GatewayProcess gateway(QStringList{QStringLiteral("--api"), QStringLiteral("tbk")} + options);
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        // "page 100" is a mark in the table and not a search text: it stands for page 100 of a
        // search with too few matches to reach it.
        TbkCall call = q == "page 100" ? TbkCall::search("女装雪纺", {}, 100) : TbkCall::search(q);
        for (const char* format : {"xml", "json"}) {
            call.params["format"] = format;
            GatewayProcess::Reply reply;
            // Just the reply of the last call is kept; the earlier ones are there to use up the
            // allowance.
            for (int i = 0; i < calls; ++i)
                reply = gateway.request("GET", call.target());
            QCOMPARE(reply.status, 200);
            // Stays empty when the answer is a list. Reading code and texts from it then gives 0
            // and empty strings, which is what a successful row expects.
            QJsonObject error;
            if (QByteArray(format) == "json") {
                error = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("error_response")).toObject();
            } else {
                pugi::xml_document doc;
                QVERIFY(doc.load_buffer(reply.body.constData(), size_t(reply.body.size())));
                const pugi::xml_node root = doc.document_element();
                if (QByteArray(root.name()) == "error_response")
                    for (const char* name : {"code", "sub_code", "sub_msg"})
                        error.insert(QLatin1String(name), QString::fromUtf8(root.child_value(name)));
            }
            // The XML code was put in as a string while JSON may carry a number; going through
            // QVariant converts either to an int.
            QCOMPARE(error.value(QStringLiteral("code")).toVariant().toInt(), code);
            QCOMPARE(error.value(QStringLiteral("sub_code")).toString(), subCode);
            QCOMPARE(error.value(QStringLiteral("sub_msg")).toString(), subMsg);
            if (options.contains(QStringLiteral("--rate-limit")))
                QTest::qWait(1100); // the next format's calls start a new second
        }
    }

    void tbkPaging()
    {
        pugi::xml_document first, second, small;
        QVERIFY(callTbk(TbkCall::search("女装", {}, 1).target(), first));
        QVERIFY(callTbk(TbkCall::search("女装", {}, 2).target(), second));
        TbkCall byDefault = TbkCall::search("女装");
        // Without page_size the gateway falls back to 20 items, while the other calls ask for 40.
        byDefault.params.erase("page_size");
        QVERIFY(callTbk(byDefault.target(), small));
        QCOMPARE(int(tbkItems(first).size()), 40);
        QCOMPARE(int(tbkItems(second).size()), 40);
        QCOMPARE(int(tbkItems(small).size()), 20);
        QSet<QString> firstIds;
        // Two neighbouring pages must have no item in common.
        for (const TbkItem& item : tbkItems(first))
            firstIds.insert(item.itemId);
        for (const TbkItem& item : tbkItems(second))
            QVERIFY(!firstIds.contains(item.itemId));
        // The size of a page must not change the order, so both lists begin with the same item.
        QCOMPARE(tbkItems(small).front().itemId, tbkItems(first).front().itemId);

        // Past the last page the platform finds nothing, and says so as an error.
        pugi::xml_document beyond;
        QVERIFY(callTbk(TbkCall::search("女装雪纺", {}, 100).target(), beyond));
        QCOMPARE(errorCode(beyond), 15);
        QCOMPARE(QByteArray(beyond.document_element().child_value("sub_code")), QByteArray("50001"));
    }

    // cat takes the classic category ids, several at once.
    void tbkCategoryListing()
    {
        pugi::xml_document one, two, both;
        QVERIFY(callGateway(unfilteredItemsCall({}, "16"), one));
        QVERIFY(callGateway(unfilteredItemsCall({}, "30"), two));
        // Two categories in one call. The total must be the sum of the two classic totals, which
        // also means that no item lies in both.
        QVERIFY(callTbk(TbkCall::search({}, "16,30").target(), both));
        QCOMPARE(errorCode(both), 0);
        QVERIFY(totalResults(one) > 0 && totalResults(two) > 0);
        QCOMPARE(QByteArray(both.document_element().child_value("total_results")).toInt(),
                 totalResults(one) + totalResults(two));
        pugi::xml_document alone;
        QVERIFY(callTbk(TbkCall::search({}, "16").target(), alone));
        QCOMPARE(QByteArray(alone.document_element().child_value("total_results")).toInt(), totalResults(one));
    }

    void tbkPictures()
    {
        pugi::xml_document doc;
        QVERIFY(callTbk(TbkCall::search("手机").target(), doc));
        const auto items = tbkItems(doc);
        QVERIFY(!items.empty());
        for (const TbkItem& item : items) {
            QVERIFY(item.pictUrl.startsWith(QStringLiteral("//")));
            // Both size suffixes are appended to the full picture name and must give a JPEG that
            // really decodes.
            for (const char* size : {"_310x310.jpg", "_b.jpg"}) {
                const auto reply = m_tbkGateway->request("GET", pathOfLink(item.pictUrl + QString::fromLatin1(size)));
                QCOMPARE(reply.status, 200);
                QCOMPARE(reply.header("Content-Type"), QByteArray("image/jpeg"));
                QImage image;
                QVERIFY(image.loadFromData(reply.body, "JPG"));
            }
        }
    }

    void tbkJson()
    {
        TbkCall call = TbkCall::search("连衣裙");
        call.params["format"] = "json";
        call.params["page_size"] = "7";
        const auto reply = m_tbkGateway->request("GET", call.target());
        QCOMPARE(reply.status, 200);
        QJsonParseError error;
        const QJsonObject answer = QJsonDocument::fromJson(reply.body, &error)
                                       .object()
                                       .value(QStringLiteral("tbk_dg_material_optional_upgrade_response"))
                                       .toObject();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The list sits inside a wrapper object, "result_list" with "map_data" in it, just as the
        // XML nests its elements.
        const QJsonArray items =
            answer.value(QStringLiteral("result_list")).toObject().value(QStringLiteral("map_data")).toArray();
        QCOMPARE(items.size(), 7);
        QVERIFY(answer.value(QStringLiteral("total_results")).toInt() > 7);
        // The same nesting as the XML answer, lists in their wrappers.
        const QJsonObject first = items.first().toObject();
        QVERIFY(first.value(QStringLiteral("item_id")).isString());
        QVERIFY(!first.value(QStringLiteral("item_basic_info"))
                     .toObject()
                     .value(QStringLiteral("title"))
                     .toString()
                     .isEmpty());
        QVERIFY(first.value(QStringLiteral("publish_info"))
                    .toObject()
                    .value(QStringLiteral("click_url"))
                    .toString()
                    .startsWith(QStringLiteral("//")));
        bool anyPath = false;
        for (const QJsonValue& item : items) {
            const QJsonValue path = item.toObject()
                                        .value(QStringLiteral("price_promotion_info"))
                                        .toObject()
                                        .value(QStringLiteral("final_promotion_path_list"));
            // An item without promotions has no path list at all, not an empty one. anyPath makes
            // sure that at least one item of the page had a list to check.
            if (path.isUndefined())
                continue;
            anyPath = true;
            QVERIFY(path.toObject().value(QStringLiteral("final_promotion_path_map_data")).isArray());
        }
        QVERIFY(anyPath);

        // Errors must follow the requested format too, with the code readable as a JSON number.
        call.params.erase("adzone_id");
        const QJsonObject failure = QJsonDocument::fromJson(m_tbkGateway->request("GET", call.target()).body)
                                        .object()
                                        .value(QStringLiteral("error_response"))
                                        .toObject();
        QCOMPARE(failure.value(QStringLiteral("code")).toInt(), 40);
    }

    void tbkRequestLog()
    {
        GatewayProcess logged({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(logged.start(), qPrintable(logged.error()));
        TbkCall call = TbkCall::search("连衣裙");
        call.params["sign_method"] = "hmac-sha256";
        // Three calls: signed as declared, signed with md5 while hmac-sha256 is declared, and
        // without sign_method. All come back as status 200, so the log is where they differ.
        QCOMPARE(logged.request("GET", call.target()).status, 200);
        QCOMPARE(logged.request("GET", call.target("md5")).status, 200);
        call.params.erase("sign_method");
        QCOMPARE(logged.request("GET", call.target("md5")).status, 200);

        const auto lines = logged.logLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).value("params").toObject().value("method").toString(),
                 QStringLiteral("taobao.tbk.dg.material.optional.upgrade"));
        QCOMPARE(lines.at(0).value("params").toObject().value("q").toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lines.at(0).value("signature_ok").toBool(), true);
        QVERIFY(lines.at(0).value("error_code").isNull());
        QCOMPARE(lines.at(1).value("signature_ok").toBool(true), false);
        QCOMPARE(lines.at(1).value("error_code").toInt(), 25);
        // With sign_method missing there is no way to check the signature, so the log has null and
        // the code of the missing argument, 40.
        QVERIFY(lines.at(2).value("signature_ok").isNull());
        QCOMPARE(lines.at(2).value("error_code").toInt(), 40);
    }

    void stopSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    // Each signal gets a fresh gateway, which it must end with exit code 0 while one request is
    // still being held.
    void stopSignals()
    {
        QFETCH(int, signal);
        GatewayProcess gateway;
        QVERIFY2(gateway.start(), qPrintable(gateway.error()));
        // A request held by a hang must not keep it from stopping.
        QVERIFY(gateway.addFault("hang", "/channel/", 1));
        // This socket stays open until the gateway has ended. The hang is therefore not released
        // by the client's leaving, and the stop has to deal with it.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(gateway.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const QByteArray request = "GET /channel/x HTTP/1.1\r\nHost: " + gateway.host() + "\r\n\r\n";
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
        // Waits until two requests are active, the held one and the stats call itself. Without
        // this the signal could arrive before the hang had begun.
        QTRY_COMPARE_WITH_TIMEOUT(gateway.stats().value("active").toInt(), 2, 20000);
        QVERIFY(gateway.sendSignal(signal));
        const int exitCode = gateway.waitForExit();
        ::close(fd);
        QCOMPARE(exitCode, 0);
    }
};

// The suite needs an event loop for its processes but no window, so it also runs without a
// display; QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
