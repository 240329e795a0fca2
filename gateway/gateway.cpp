#include "gateway/gateway.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>

#include <memory>
#include <string>

#include <openssl/crypto.h>

namespace {

const size_t OversizeBytes = size_t(64) * 1024 * 1024;
const auto LongestHold = std::chrono::minutes(10);

QByteArray html(const QString& title, const QString& body)
{
    return (QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") + title.toHtmlEscaped() +
            QStringLiteral("</title></head><body>\n") + body + QStringLiteral("\n</body></html>\n"))
        .toUtf8();
}

QString firstSegment(const QByteArray& path)
{
    const qsizetype next = path.indexOf('/', 1);
    return QString::fromUtf8(next < 0 ? path : path.left(next));
}

// A filler body for the oversize faults: markup-looking text, so a reader that ignored the cap
// would keep parsing instead of failing at the first byte.
const std::string& fillerChunk()
{
    static const std::string chunk = [] {
        std::string s;
        while (s.size() < 64 * 1024)
            s += "<item>an answer far larger than any the platform sends</item>\n";
        return s;
    }();
    return chunk;
}

} // namespace

Gateway::Gateway(GatewayOptions options)
    : m_options(std::move(options)),
      m_platform(m_catalogue, m_options.apps, m_options.rateLimit, m_options.api, m_options.deniedMethods)
{
    QByteArray token(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(token.data()), token.size() / 4);
    m_controlToken = token.toHex();
    for (const Fault& f : m_options.faults)
        m_faults.add(f);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    m_server.Get(".*", handler);
    m_server.Post(".*", handler);
}

bool Gateway::listen(QString* error)
{
    if (!m_log.open(m_options.logPath, error))
        return false;
    if (!m_options.tlsCertFile.isEmpty() && !m_server.enableTls(m_options.tlsCertFile, m_options.tlsKeyFile, error))
        return false;
    if (m_options.port == 0) {
        m_boundPort = m_server.bind_to_any_port("127.0.0.1");
    } else {
        m_boundPort = m_options.port;
        if (!m_server.bind_to_port("127.0.0.1", m_options.port))
            m_boundPort = -1;
    }
    if (m_boundPort <= 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1 (in use, or not allowed)").arg(m_options.port);
        return false;
    }
    m_server.widenAcceptQueue(256);
    return true;
}

void Gateway::serve()
{
    m_server.listen_after_bind();
}

void Gateway::handle(const httplib::Request& req, httplib::Response& res)
{
    const qint64 number = ++requestCount;
    struct ActiveRequest {
        std::atomic<qint64>& count;
        explicit ActiveRequest(std::atomic<qint64>& count) : count(count) { ++count; }
        ~ActiveRequest() { --count; }
    } active(ActiveCount);
    const QByteArray target = QByteArray::fromStdString(req.target);
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = percentDecode(mark < 0 ? target : target.left(mark));
    const QByteArray rawQuery = mark < 0 ? QByteArray() : target.mid(mark + 1);
    const QList<QueryParam> params = parseQuery(rawQuery);
    QByteArray host = QByteArray::fromStdString(req.get_header_value("Host"));
    if (host.isEmpty())
        host = "127.0.0.1:" + QByteArray::number(m_boundPort);
    // Every address handed out below starts with this, so pictures and clicks stay on the scheme
    // the request came in on.
    const QByteArray origin = (m_server.secure() ? "https://" : "http://") + host;
    const bool control = path.startsWith("/_control/");
    {
        std::lock_guard lock(m_statsMutex);
        ++m_pathCounts[firstSegment(path)];
    }

    // The control endpoint stays out of reach of faults, so a test can always clear them.
    const FaultDecision fault = control ? FaultDecision() : m_faults.take(path);
    const int latency = (control ? 0 : m_options.latencyMs) + fault.latencyMs;
    if (latency > 0)
        m_server.pause(std::chrono::milliseconds(latency));

    Answer answer = control ? controlAnswer(req, path, params) : route(req, path, rawQuery, params, origin);

    auto log = [&](int status) {
        QJsonObject decoded;
        for (const QueryParam& p : params)
            if (!decoded.contains(QString::fromUtf8(p.name)))
                decoded.insert(QString::fromUtf8(p.name), QString::fromUtf8(p.value));
        QJsonObject entry;
        entry.insert(QStringLiteral("n"), number);
        entry.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        entry.insert(QStringLiteral("method"), QString::fromStdString(req.method));
        entry.insert(QStringLiteral("path"), QString::fromUtf8(path));
        entry.insert(QStringLiteral("params"), decoded);
        entry.insert(QStringLiteral("raw_query"), QString::fromLatin1(rawQuery));
        entry.insert(QStringLiteral("remote"), QString(QString::fromStdString(req.remote_addr) + QLatin1Char(':') +
                                                       QString::number(req.remote_port)));
        entry.insert(QStringLiteral("status"), status);
        entry.insert(QStringLiteral("error_code"), answer.errorCode ? QJsonValue(answer.errorCode) : QJsonValue());
        entry.insert(QStringLiteral("signature_ok"),
                     answer.signatureOk ? QJsonValue(*answer.signatureOk) : QJsonValue());
        if (!fault.names.isEmpty())
            entry.insert(QStringLiteral("fault"), fault.names);
        m_log.write(entry);
    };

    if (fault.kind) {
        switch (*fault.kind) {
        case FaultKind::Hang:
            log(0);
            m_server.holdUntilClientLeaves(LongestHold);
            return;
        case FaultKind::Reset:
            GatewayServer::resetConnection();
            log(0);
            return;
        case FaultKind::Http500:
            answer.status = 500;
            answer.contentType = "text/html; charset=utf-8";
            answer.body = html(QStringLiteral("500"), QStringLiteral("<h1>500 Internal Server Error</h1>"));
            answer.errorCode = 0;
            break;
        case FaultKind::NotJpeg:
            if (answer.picture)
                answer.body = m_pictures.png(*answer.picture); // still labelled image/jpeg, as broken hosts do
            break;
        case FaultKind::Redirect:
            answer.status = 302;
            answer.location = target;
            answer.body.clear();
            break;
        case FaultKind::Ban:
            if (path == "/router/rest") {
                const RestAnswer rest = m_platform.flowControlAnswer(params, fault.banWait);
                answer.status = 200;
                answer.contentType = rest.contentType;
                answer.body = rest.body;
                answer.errorCode = rest.errorCode;
                answer.signatureOk = rest.signatureOk;
            }
            break;
        case FaultKind::PlainRedirect:
            answer.status = 302;
            answer.location = "http://" + host + target;
            answer.body.clear();
            break;
        case FaultKind::Answer: {
            // The request was checked (and is logged) as any other; what comes back is the file.
            QFile file(fault.answerFile);
            if (file.open(QIODevice::ReadOnly) && qint64(file.size()) <= qint64(OversizeBytes)) {
                answer.status = 200;
                answer.contentType = "text/xml;charset=UTF-8";
                answer.body = file.readAll();
                answer.errorCode = 0;
            } else {
                answer.status = 500;
                answer.contentType = "text/plain; charset=utf-8";
                answer.body = "cannot read the answer file " + fault.answerFile.toUtf8() + '\n';
            }
            break;
        }
        default:
            break;
        }
    }
    log(answer.status);

    res.status = answer.status;
    if (!answer.location.isEmpty())
        res.set_header("Location", answer.location.toStdString());
    const std::string contentType = answer.contentType.toStdString();
    const FaultKind kind = fault.kind.value_or(FaultKind::Latency);
    if (kind == FaultKind::Truncate) {
        auto body = std::make_shared<QByteArray>(answer.body);
        res.set_content_provider(size_t(std::max<qsizetype>(body->size(), 1)), contentType,
                                 [body](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(body->constData(), size_t(body->size() / 2));
                                     return false; // the library closes the connection short
                                 });
    } else if (kind == FaultKind::Answer) {
        // Sent as it is, uncompressed: a test's answer of megabytes would take the slowest compression a
        // client accepts far longer than the client waits.
        auto body = std::make_shared<QByteArray>(answer.body);
        res.set_content_provider(size_t(body->size()), contentType,
                                 [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t left = size_t(body->size()) - offset;
                                     return sink.write(body->constData() + offset, std::min(length, left));
                                 });
    } else if (kind == FaultKind::Oversize) {
        res.set_content_provider(OversizeBytes, contentType, [](size_t, size_t length, httplib::DataSink& sink) {
            return sink.write(fillerChunk().data(), std::min(length, fillerChunk().size()));
        });
    } else if (kind == FaultKind::OversizeChunked) {
        res.set_chunked_content_provider(contentType, [](size_t offset, httplib::DataSink& sink) {
            if (offset >= OversizeBytes) {
                sink.done();
                return true;
            }
            return sink.write(fillerChunk().data(), fillerChunk().size());
        });
    } else {
        res.set_content(answer.body.constData(), size_t(answer.body.size()), contentType);
    }
}

Gateway::Answer Gateway::route(const httplib::Request& req, const QByteArray& path, const QByteArray& rawQuery,
                               const QList<QueryParam>& params, const QByteArray& origin)
{
    Answer answer;
    if (req.method != "GET" && req.method != "HEAD") {
        answer.status = 405;
        answer.body = html(QStringLiteral("405"), QStringLiteral("<h1>405 Method Not Allowed</h1>"));
        return answer;
    }
    if (path == "/router/rest") {
        const RestAnswer rest = m_platform.handle(params, origin);
        answer.contentType = rest.contentType;
        answer.body = rest.body;
        answer.errorCode = rest.errorCode;
        answer.signatureOk = rest.signatureOk;
        return answer;
    }
    if (path.startsWith("/pic/")) {
        QByteArray name = path.mid(5);
        if (name.endsWith("_b.jpg"))
            name.chop(6);
        else if (name.endsWith("_310x310.jpg"))
            name.chop(12);
        if (name.endsWith(".jpg"))
            name.chop(4);
        if (const DemoItem* item = m_catalogue.findItem(QString::fromLatin1(name))) {
            answer.contentType = "image/jpeg";
            answer.body = m_pictures.jpeg(*item);
            answer.picture = item;
            return answer;
        }
    } else if (path.startsWith("/click/")) {
        // Today's dialect hands out open ids; its links lead to the same item pages.
        if (m_options.api == ApiDialect::Tbk)
            if (const DemoItem* item = m_catalogue.findItemByOpenId(QString::fromLatin1(path.mid(7))))
                return itemPage(item->numIid.toLatin1(), origin);
        return itemPage(path.mid(7), origin);
    } else if (path.startsWith("/coupon/") && m_options.api == ApiDialect::Tbk) {
        return couponPage(path.mid(8), origin);
    } else if (path.startsWith("/shop/")) {
        return shopPage(QString::fromUtf8(path.mid(6)), origin);
    } else if (path.startsWith("/channel/")) {
        return channelPage(QString::fromUtf8(path.mid(9)), origin);
    } else if (path == "/similar") {
        return similarPage(params, origin);
    } else if (path == "/help/news.asp" || path == "/cashback/" || path.startsWith("/games/")) {
        if (std::optional<Answer> page = demoLinkPage(path, rawQuery))
            return *page;
    } else if (path == "/") {
        answer.body = html(QStringLiteral("tessaly-gateway"),
                           QStringLiteral("<h1>tessaly-gateway</h1><p>%1 categories, %2 items.</p>"
                                          "<p><a href=\"/channel/nvzhuang\">女装</a> · "
                                          "<a href=\"/channel/nanzhuang\">男装</a> · "
                                          "<a href=\"/channel/crown\">皇冠店铺</a></p>")
                               .arg(m_catalogue.categories().size())
                               .arg(m_catalogue.items().size()));
        return answer;
    }
    answer.status = 404;
    answer.body = html(QStringLiteral("404"), QStringLiteral("<h1>404 Not Found</h1>"));
    return answer;
}

Gateway::Answer Gateway::controlAnswer(const httplib::Request& req, const QByteArray& path,
                                       const QList<QueryParam>& params)
{
    Answer answer;
    answer.contentType = "application/json";
    auto value = [&](const char* name, const QByteArray& fallback = {}) {
        for (const QueryParam& p : params)
            if (p.name == name)
                return p.value;
        return fallback;
    };
    auto json = [&](const QJsonObject& o, int status = 200) {
        answer.status = status;
        answer.body = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        return answer;
    };
    // Compared in constant time, so that the answer's timing tells nothing of the token.
    const QByteArray given = QByteArray::fromStdString(req.get_header_value("X-Control-Token"));
    if (given.size() != m_controlToken.size() ||
        CRYPTO_memcmp(given.constData(), m_controlToken.constData(), size_t(given.size())) != 0)
        return json({{QStringLiteral("error"),
                      QStringLiteral("the control endpoint needs the header X-Control-Token with the token the "
                                     "gateway printed at start")}},
                    403);
    const bool post = req.method == "POST";
    if (path == "/_control/stats" && req.method == "GET") {
        QJsonObject paths;
        {
            std::lock_guard lock(m_statsMutex);
            for (auto it = m_pathCounts.cbegin(); it != m_pathCounts.cend(); ++it)
                paths.insert(it.key(), it.value());
        }
        return json({{QStringLiteral("requests"), requestCount.load()},
                     {QStringLiteral("active"), ActiveCount.load()},
                     {QStringLiteral("connections"), m_server.connections()},
                     {QStringLiteral("paths"), paths},
                     {QStringLiteral("faults"), m_faults.toJson()}});
    }
    if (path == "/_control/share-password" && req.method == "GET") {
        const QString link = m_platform.linkOfSharePassword(QString::fromUtf8(value("password")));
        if (link.isEmpty())
            return json({{QStringLiteral("error"), QStringLiteral("no share password of this gateway")}}, 404);
        return json({{QStringLiteral("url"), link}});
    }
    if (path == "/_control/clear" && post) {
        m_faults.clear();
        return json({{QStringLiteral("cleared"), true}});
    }
    if (path == "/_control/fault" && post) {
        QByteArray text = value("kind");
        if (!value("ms").isEmpty())
            text += '=' + value("ms");
        text += ':' + value("path", "/") + ':' + value("count", "0") + ':' + value("after", "0");
        // An answer from a file: parsed as a fault of another kind, then made one, so that the command
        // line cannot name files.
        const bool fromFile = value("kind") == "answer";
        if (fromFile)
            text.replace(0, 6, "500");
        QString error;
        auto fault = FaultTable::parse(QString::fromUtf8(text), &error);
        if (!fault)
            return json({{QStringLiteral("error"), error}}, 400);
        if (fromFile) {
            fault->kind = FaultKind::Answer;
            fault->file = QString::fromUtf8(value("file"));
            if (!QFileInfo(fault->file).isFile())
                return json({{QStringLiteral("error"), QStringLiteral("answer needs file=PATH of a regular file")}},
                            400);
        }
        return json({{QStringLiteral("id"), m_faults.add(*fault)}});
    }
    // Today's dialect: an item costs another price (in yuan), its promotions ended, or it is withdrawn.
    if (path == "/_control/price" && post) {
        bool ok = false;
        const double yuan = value("price").toDouble(&ok);
        if (!ok || !(yuan > 0) || yuan >= 1e8)
            return json({{QStringLiteral("error"), QStringLiteral("price must be a number of yuan above 0")}}, 400);
        if (!m_platform.changePrice(QString::fromUtf8(value("item")), qint64(yuan * 100 + 0.5)))
            return json({{QStringLiteral("error"), QStringLiteral("no item of that id")}}, 404);
        return json({{QStringLiteral("changed"), true}});
    }
    if (path == "/_control/withdraw" && post) {
        if (!m_platform.withdraw(QString::fromUtf8(value("item"))))
            return json({{QStringLiteral("error"), QStringLiteral("no item of that id")}}, 404);
        return json({{QStringLiteral("withdrawn"), true}});
    }
    return json(
        {{QStringLiteral("error"), QStringLiteral("unknown control: GET /_control/stats, GET /_control/share-password, "
                                                  "POST /_control/fault, POST /_control/clear, "
                                                  "POST /_control/price, POST /_control/withdraw")}},
        404);
}

std::optional<Gateway::Answer> Gateway::demoLinkPage(const QByteArray& path, const QByteArray& rawQuery)
{
    // The pages behind the toolbar's and the menus' links of a demo app folder (tessaly-cli
    // make-app-folder): help and selections are news articles named by the query, the others folders.
    struct LinkPage {
        const char* path;
        const char* query;
        const char* title;
        const char* text;
    };
    static const LinkPage pages[] = {
        {"/help/news.asp", "/1316.html", "帮助", "本地演示平台的帮助：搜索、类目、收藏与翻页。"},
        {"/help/news.asp", "/1308.html", "精选", "本地演示平台的精选宝贝，请在类目中浏览。"},
        {"/cashback/", "", "返现工具", "本地演示平台没有返现。"},
        {"/games/3366/", "", "3366小游戏", "本地演示平台的小游戏页。"},
        {"/games/4399/", "", "4399小游戏", "本地演示平台的小游戏页。"},
        {"/games/7k7k/", "", "7K7K小游戏", "本地演示平台的小游戏页。"},
    };
    for (const LinkPage& page : pages) {
        if (path != page.path || rawQuery != page.query)
            continue;
        const QString title = QString::fromUtf8(page.title);
        Answer answer;
        answer.body = html(title, QStringLiteral("<h1>%1</h1><p>%2</p><p><a href=\"/\">tessaly-gateway</a></p>")
                                      .arg(title.toHtmlEscaped(), QString::fromUtf8(page.text).toHtmlEscaped()));
        return answer;
    }
    return std::nullopt;
}

QString Gateway::itemList(const std::vector<const DemoItem*>& items, const QByteArray& origin) const
{
    const QString base = QString::fromLatin1(origin);
    QString out = QStringLiteral("<ul>\n");
    for (const DemoItem* item : items)
        out += QStringLiteral("<li><a href=\"%1/click/%2\">%3</a> ¥%4</li>\n")
                   .arg(base, item->numIid, item->title.toHtmlEscaped(), RestPlatform::money(item->priceCents));
    return out + QStringLiteral("</ul>");
}

Gateway::Answer Gateway::itemPage(const QByteArray& numIid, const QByteArray& origin) const
{
    Answer answer;
    const DemoItem* item = m_catalogue.findItem(QString::fromLatin1(numIid));
    if (!item) {
        answer.status = 404;
        answer.body = html(QStringLiteral("404"), QStringLiteral("<h1>宝贝不存在</h1>"));
        return answer;
    }
    const QString base = QString::fromLatin1(origin);
    answer.body =
        html(item->title,
             QStringLiteral("<h1>%1</h1><img src=\"%2/pic/%3.jpg_b.jpg\" alt=\"\"><p>价格 ¥%4 · 30天售出 %5 件 · %6</p>"
                            "<p>掌柜 <a href=\"%2/shop/%7\">%8</a></p>")
                 .arg(item->title.toHtmlEscaped(), base, item->numIid, RestPlatform::money(item->priceCents))
                 .arg(item->volume)
                 .arg(item->location.toHtmlEscaped(), QString::fromLatin1(QUrl::toPercentEncoding(item->nick)),
                      item->nick.toHtmlEscaped()));
    return answer;
}

Gateway::Answer Gateway::couponPage(const QByteArray& openId, const QByteArray& origin) const
{
    Answer answer;
    const DemoItem* item = m_catalogue.findItemByOpenId(QString::fromLatin1(openId));
    const auto coupon = item ? RestPlatform::couponOf(*item) : std::nullopt;
    if (!coupon) {
        answer.status = 404;
        answer.body = html(QStringLiteral("404"), QStringLiteral("<h1>优惠券不存在</h1>"));
        return answer;
    }
    answer.body =
        html(QStringLiteral("优惠券"), QStringLiteral("<h1>满%1减%2</h1><p><a href=\"%3/click/%4\">%5</a> ¥%6</p>")
                                           .arg(coupon->thresholdYuan)
                                           .arg(coupon->amountYuan)
                                           .arg(QString::fromLatin1(origin), item->openId, item->title.toHtmlEscaped(),
                                                RestPlatform::money(item->priceCents)));
    return answer;
}

Gateway::Answer Gateway::shopPage(const QString& nick, const QByteArray& origin) const
{
    Answer answer;
    const auto items = m_catalogue.itemsOfNick(nick, 20);
    if (items.empty()) {
        answer.status = 404;
        answer.body = html(QStringLiteral("404"), QStringLiteral("<h1>店铺不存在</h1>"));
        return answer;
    }
    answer.body = html(nick, QStringLiteral("<h1>%1的店铺</h1><p>%2 · 信用 %3</p>")
                                     .arg(nick.toHtmlEscaped(), items.front()->location.toHtmlEscaped(),
                                          DemoCatalogue::creditName(items.front()->creditLevel)) +
                                 itemList(items, origin));
    return answer;
}

Gateway::Answer Gateway::channelPage(const QString& name, const QByteArray& origin) const
{
    // Each channel shows its own slice of the catalogue, fixed by its name.
    const auto& all = m_catalogue.items();
    std::vector<const DemoItem*> items;
    const size_t start = qHash(name, 17u) % all.size();
    for (size_t i = 0; i < 20; ++i)
        items.push_back(&all[(start + i * 97) % all.size()]);
    Answer answer;
    answer.body = html(name, QStringLiteral("<h1>频道 %1</h1>").arg(name.toHtmlEscaped()) + itemList(items, origin));
    return answer;
}

Gateway::Answer Gateway::similarPage(const QList<QueryParam>& params, const QByteArray& origin) const
{
    // The client sends the keyword in its code page (GBK), percent-encoded.
    QByteArray raw;
    for (const QueryParam& p : params)
        if (p.name == "q" || p.name == "keyword") {
            raw = p.value;
            break;
        }
    QStringDecoder gbk("GBK");
    const QString keyword = gbk.isValid() ? QString(gbk.decode(raw)) : QString::fromLatin1(raw);
    DemoQuery query;
    query.keyword = keyword;
    query.pageSize = 20;
    const DemoPage page = keyword.trimmed().isEmpty() ? DemoPage() : m_catalogue.search(query);
    Answer answer;
    answer.body = html(
        keyword,
        QStringLiteral("<h1>与“%1”相似的宝贝</h1><p>共 %2 件</p>").arg(keyword.toHtmlEscaped()).arg(page.totalResults) +
            itemList(page.items, origin));
    return answer;
}
