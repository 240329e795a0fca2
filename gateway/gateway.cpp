#include "gateway/gateway.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrl>

#include <memory>
#include <string>

namespace {

const size_t OversizeBytes = size_t(64) * 1024 * 1024;
const auto LongestHold = std::chrono::minutes(10);

QByteArray Html(const QString& title, const QString& body)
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
    : Options(std::move(options)), Platform(Catalogue, Options.Apps, Options.RateLimit)
{
    for (const Fault& f : Options.Faults)
        Faults.Add(f);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    Server.Get(".*", handler);
    Server.Post(".*", handler);
}

bool Gateway::Listen(QString* error)
{
    if (!Log.Open(Options.logPath, error))
        return false;
    if (Options.Port == 0) {
        BoundPort = Server.bind_to_any_port("127.0.0.1");
    } else {
        BoundPort = Options.Port;
        if (!Server.bind_to_port("127.0.0.1", Options.Port))
            BoundPort = -1;
    }
    if (BoundPort <= 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1 (in use, or not allowed)").arg(Options.Port);
        return false;
    }
    return true;
}

void Gateway::Serve()
{
    Server.listen_after_bind();
}

void Gateway::Handle(const httplib::Request& req, httplib::Response& res)
{
    const qint64 number = ++requestCount;
    struct ActiveRequest {
        std::atomic<qint64>& Count;
        explicit ActiveRequest(std::atomic<qint64>& count) : Count(count) { ++Count; }
        ~ActiveRequest() { --Count; }
    } active(ActiveCount);
    const QByteArray target = QByteArray::fromStdString(req.target);
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = percentDecode(mark < 0 ? target : target.left(mark));
    const QByteArray rawQuery = mark < 0 ? QByteArray() : target.mid(mark + 1);
    const QList<QueryParam> params = parseQuery(rawQuery);
    QByteArray host = QByteArray::fromStdString(req.get_header_value("Host"));
    if (host.isEmpty())
        host = "127.0.0.1:" + QByteArray::number(BoundPort);
    const bool control = path.startsWith("/_control/");
    {
        std::lock_guard lock(StatsMutex);
        ++PathCounts[firstSegment(path)];
    }

    // The control endpoint stays out of reach of faults, so a test can always clear them.
    const FaultDecision fault = control ? FaultDecision() : Faults.Take(path);
    const int latency = (control ? 0 : Options.LatencyMs) + fault.LatencyMs;
    if (latency > 0)
        Server.Pause(std::chrono::milliseconds(latency));

    Answer answer = control ? Control(req, path, params) : Route(req, path, params, host);

    auto log = [&](int status) {
        QJsonObject decoded;
        for (const QueryParam& p : params)
            if (!decoded.contains(QString::fromUtf8(p.Name)))
                decoded.insert(QString::fromUtf8(p.Name), QString::fromUtf8(p.Value));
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
        entry.insert(QStringLiteral("error_code"), answer.ErrorCode ? QJsonValue(answer.ErrorCode) : QJsonValue());
        entry.insert(QStringLiteral("signature_ok"),
                     answer.SignatureOk ? QJsonValue(*answer.SignatureOk) : QJsonValue());
        if (!fault.Names.isEmpty())
            entry.insert(QStringLiteral("fault"), fault.Names);
        Log.Write(entry);
    };

    if (fault.Kind) {
        switch (*fault.Kind) {
        case FaultKind::Hang:
            log(0);
            Server.holdUntilClientLeaves(LongestHold);
            return;
        case FaultKind::Reset:
            GatewayServer::resetConnection();
            log(0);
            return;
        case FaultKind::Http500:
            answer.Status = 500;
            answer.ContentType = "text/html; charset=utf-8";
            answer.Body = Html(QStringLiteral("500"), QStringLiteral("<h1>500 Internal Server Error</h1>"));
            answer.ErrorCode = 0;
            break;
        case FaultKind::NotJpeg:
            if (answer.picture)
                answer.Body = Pictures.Png(*answer.picture); // still labelled image/jpeg, as broken hosts do
            break;
        case FaultKind::Redirect:
            answer.Status = 302;
            answer.Location = target;
            answer.Body.clear();
            break;
        default:
            break;
        }
    }
    log(answer.Status);

    res.status = answer.Status;
    if (!answer.Location.isEmpty())
        res.set_header("Location", answer.Location.toStdString());
    const std::string contentType = answer.ContentType.toStdString();
    const FaultKind kind = fault.Kind.value_or(FaultKind::Latency);
    if (kind == FaultKind::Truncate) {
        auto body = std::make_shared<QByteArray>(answer.Body);
        res.set_content_provider(size_t(std::max<qsizetype>(body->size(), 1)), contentType,
                                 [body](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(body->constData(), size_t(body->size() / 2));
                                     return false; // the library closes the connection short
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
        res.set_content(answer.Body.constData(), size_t(answer.Body.size()), contentType);
    }
}

Gateway::Answer Gateway::Route(const httplib::Request& req, const QByteArray& path, const QList<QueryParam>& params,
                                  const QByteArray& host)
{
    Answer answer;
    if (req.method != "GET" && req.method != "HEAD") {
        answer.Status = 405;
        answer.Body = Html(QStringLiteral("405"), QStringLiteral("<h1>405 Method Not Allowed</h1>"));
        return answer;
    }
    if (path == "/router/rest") {
        const RestAnswer rest = Platform.Handle(params, host);
        answer.ContentType = "text/xml;charset=UTF-8";
        answer.Body = rest.Body;
        answer.ErrorCode = rest.ErrorCode;
        answer.SignatureOk = rest.SignatureOk;
        return answer;
    }
    if (path.startsWith("/pic/")) {
        QByteArray name = path.mid(5);
        if (name.endsWith("_b.jpg"))
            name.chop(6);
        if (name.endsWith(".jpg"))
            name.chop(4);
        if (const DemoItem* item = Catalogue.findItem(QString::fromLatin1(name))) {
            answer.ContentType = "image/jpeg";
            answer.Body = Pictures.Jpeg(*item);
            answer.picture = item;
            return answer;
        }
    } else if (path.startsWith("/click/")) {
        return itemPage(path.mid(7), host);
    } else if (path.startsWith("/shop/")) {
        return shopPage(QString::fromUtf8(path.mid(6)), host);
    } else if (path.startsWith("/channel/")) {
        return channelPage(QString::fromUtf8(path.mid(9)), host);
    } else if (path == "/similar") {
        return similarPage(params, host);
    } else if (path == "/") {
        answer.Body = Html(QStringLiteral("tessaly-gateway"),
                           QStringLiteral("<h1>tessaly-gateway</h1><p>%1 categories, %2 items.</p>"
                                          "<p><a href=\"/channel/nvzhuang\">女装</a> · "
                                          "<a href=\"/channel/nanzhuang\">男装</a> · "
                                          "<a href=\"/channel/crown\">皇冠店铺</a></p>")
                               .arg(Catalogue.Categories().size())
                               .arg(Catalogue.Items().size()));
        return answer;
    }
    answer.Status = 404;
    answer.Body = Html(QStringLiteral("404"), QStringLiteral("<h1>404 Not Found</h1>"));
    return answer;
}

Gateway::Answer Gateway::Control(const httplib::Request& req, const QByteArray& path,
                                    const QList<QueryParam>& params)
{
    Answer answer;
    answer.ContentType = "application/json";
    auto value = [&](const char* name, const QByteArray& fallback = {}) {
        for (const QueryParam& p : params)
            if (p.Name == name)
                return p.Value;
        return fallback;
    };
    auto json = [&](const QJsonObject& o, int status = 200) {
        answer.Status = status;
        answer.Body = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        return answer;
    };
    const bool post = req.method == "POST";
    if (path == "/_control/stats" && req.method == "GET") {
        QJsonObject paths;
        {
            std::lock_guard lock(StatsMutex);
            for (auto it = PathCounts.cbegin(); it != PathCounts.cend(); ++it)
                paths.insert(it.key(), it.value());
        }
        return json({{QStringLiteral("requests"), requestCount.load()},
                     {QStringLiteral("active"), ActiveCount.load()},
                     {QStringLiteral("connections"), Server.Connections()},
                     {QStringLiteral("paths"), paths},
                     {QStringLiteral("faults"), Faults.ToJson()}});
    }
    if (path == "/_control/clear" && post) {
        Faults.Clear();
        return json({{QStringLiteral("cleared"), true}});
    }
    if (path == "/_control/fault" && post) {
        QByteArray text = value("kind");
        if (!value("ms").isEmpty())
            text += '=' + value("ms");
        text += ':' + value("path", "/") + ':' + value("count", "0") + ':' + value("after", "0");
        QString error;
        const auto fault = FaultTable::Parse(QString::fromUtf8(text), &error);
        if (!fault)
            return json({{QStringLiteral("error"), error}}, 400);
        return json({{QStringLiteral("id"), Faults.Add(*fault)}});
    }
    return json({{QStringLiteral("error"),
                  QStringLiteral("unknown control: GET /_control/stats, POST /_control/fault, POST /_control/clear")}},
                404);
}

QString Gateway::itemList(const std::vector<const DemoItem*>& items, const QByteArray& host) const
{
    const QString base = QStringLiteral("http://") + QString::fromLatin1(host);
    QString out = QStringLiteral("<ul>\n");
    for (const DemoItem* item : items)
        out += QStringLiteral("<li><a href=\"%1/click/%2\">%3</a> ¥%4</li>\n")
                   .arg(base, item->NumIid, item->Title.toHtmlEscaped(), RestPlatform::Money(item->priceCents));
    return out + QStringLiteral("</ul>");
}

Gateway::Answer Gateway::itemPage(const QByteArray& numIid, const QByteArray& host) const
{
    Answer answer;
    const DemoItem* item = Catalogue.findItem(QString::fromLatin1(numIid));
    if (!item) {
        answer.Status = 404;
        answer.Body = Html(QStringLiteral("404"), QStringLiteral("<h1>宝贝不存在</h1>"));
        return answer;
    }
    const QString base = QStringLiteral("http://") + QString::fromLatin1(host);
    answer.Body =
        Html(item->Title,
             QStringLiteral("<h1>%1</h1><img src=\"%2/pic/%3.jpg_b.jpg\" alt=\"\"><p>价格 ¥%4 · 30天售出 %5 件 · %6</p>"
                            "<p>掌柜 <a href=\"%2/shop/%7\">%8</a></p>")
                 .arg(item->Title.toHtmlEscaped(), base, item->NumIid, RestPlatform::Money(item->priceCents))
                 .arg(item->Volume)
                 .arg(item->Location.toHtmlEscaped(), QString::fromLatin1(QUrl::toPercentEncoding(item->Nick)),
                      item->Nick.toHtmlEscaped()));
    return answer;
}

Gateway::Answer Gateway::shopPage(const QString& nick, const QByteArray& host) const
{
    Answer answer;
    const auto items = Catalogue.itemsOfNick(nick, 20);
    if (items.empty()) {
        answer.Status = 404;
        answer.Body = Html(QStringLiteral("404"), QStringLiteral("<h1>店铺不存在</h1>"));
        return answer;
    }
    answer.Body = Html(nick, QStringLiteral("<h1>%1的店铺</h1><p>%2 · 信用 %3</p>")
                                     .arg(nick.toHtmlEscaped(), items.front()->Location.toHtmlEscaped(),
                                          DemoCatalogue::creditName(items.front()->creditLevel)) +
                                 itemList(items, host));
    return answer;
}

Gateway::Answer Gateway::channelPage(const QString& name, const QByteArray& host) const
{
    // Each channel shows its own slice of the catalogue, fixed by its name.
    const auto& all = Catalogue.Items();
    std::vector<const DemoItem*> items;
    const size_t start = qHash(name, 17u) % all.size();
    for (size_t i = 0; i < 20; ++i)
        items.push_back(&all[(start + i * 97) % all.size()]);
    Answer answer;
    answer.Body = Html(name, QStringLiteral("<h1>频道 %1</h1>").arg(name.toHtmlEscaped()) + itemList(items, host));
    return answer;
}

Gateway::Answer Gateway::similarPage(const QList<QueryParam>& params, const QByteArray& host) const
{
    // The client sends the keyword in its code page (GBK), percent-encoded.
    QByteArray raw;
    for (const QueryParam& p : params)
        if (p.Name == "q" || p.Name == "keyword") {
            raw = p.Value;
            break;
        }
    QStringDecoder gbk("GBK");
    const QString keyword = gbk.isValid() ? QString(gbk.decode(raw)) : QString::fromLatin1(raw);
    DemoQuery query;
    query.Keyword = keyword;
    query.pageSize = 20;
    const DemoPage page = keyword.trimmed().isEmpty() ? DemoPage() : Catalogue.Search(query);
    Answer answer;
    answer.Body = Html(
        keyword,
        QStringLiteral("<h1>与“%1”相似的宝贝</h1><p>共 %2 件</p>").arg(keyword.toHtmlEscaped()).arg(page.totalResults) +
            itemList(page.Items, host));
    return answer;
}
