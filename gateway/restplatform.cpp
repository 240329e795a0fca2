#include "gateway/restplatform.h"
#include "gateway/xmlwriter.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

namespace {

const int PlatformUtcOffset = 8 * 3600;
const qint64 TimestampToleranceSecs = 10 * 60;

// An argument the method cannot use: code 40 (missing) or 41 (invalid), and the argument's name.
struct ArgumentError {
    int Code;
    QString Name;
};

std::optional<QByteArray> Param(const QList<QueryParam>& params, const char* name)
{
    for (const QueryParam& p : params)
        if (p.Name == name)
            return p.Value;
    return std::nullopt;
}

QByteArray Required(const QList<QueryParam>& params, const char* name)
{
    const auto value = Param(params, name);
    if (!value || value->isEmpty())
        throw ArgumentError{40, QLatin1String(name)};
    return *value;
}

std::optional<qint64> Integer(const QList<QueryParam>& params, const char* name, qint64 min, qint64 max)
{
    const auto value = Param(params, name);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 n = value->toLongLong(&ok);
    if (!ok || n < min || n > max || value->startsWith('+') || value->contains(' '))
        throw ArgumentError{41, QLatin1String(name)};
    return n;
}

std::optional<qint64> priceCents(const QList<QueryParam>& params, const char* name)
{
    const auto value = Param(params, name);
    if (!value)
        return std::nullopt;
    static const QRegularExpression number(QStringLiteral("^\\d{1,9}(\\.\\d{1,2})?$"));
    const QString text = QString::fromLatin1(*value);
    if (!number.match(text).hasMatch())
        throw ArgumentError{41, QLatin1String(name)};
    const qint64 yuan = text.section(QLatin1Char('.'), 0, 0).toLongLong();
    const QString cents = text.section(QLatin1Char('.'), 1).leftJustified(2, QLatin1Char('0'));
    return yuan * 100 + cents.toLongLong();
}

std::optional<int> Credit(const QList<QueryParam>& params, const char* name)
{
    const auto value = Param(params, name);
    if (!value)
        return std::nullopt;
    const int level = DemoCatalogue::creditLevel(QString::fromLatin1(*value));
    if (level == 0)
        throw ArgumentError{41, QLatin1String(name)};
    return level;
}

// The requested fields the method knows, in alphabetical order, as the platform writes them.
QStringList Fields(const QList<QueryParam>& params, const QStringList& known)
{
    const QStringList asked = QString::fromUtf8(Required(params, "fields")).split(QLatin1Char(','));
    QStringList fields;
    for (const QString& f : known)
        if (asked.contains(f))
            fields.append(f);
    if (fields.isEmpty())
        throw ArgumentError{41, QStringLiteral("fields")};
    std::sort(fields.begin(), fields.end());
    return fields;
}

} // namespace

RestPlatform::RestPlatform(const DemoCatalogue& catalogue, QHash<QByteArray, QByteArray> apps, int rateLimit)
    : Catalogue(catalogue), Apps(std::move(apps)), RateLimit(rateLimit)
{
}

QString RestPlatform::Money(qint64 cents)
{
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

QByteArray RestPlatform::errorDocument(int code, const QString& message)
{
    XmlWriter xml;
    xml.Open("error_response");
    xml.Element("code", QString::number(code));
    xml.Element("msg", message);
    return xml.Finish();
}

RestAnswer RestPlatform::Handle(const QList<QueryParam>& params, const QByteArray& host, const QDateTime& now)
{
    auto fail = [](int code, const QString& message, std::optional<bool> signatureOk = std::nullopt) {
        return RestAnswer{errorDocument(code, message), code, signatureOk};
    };

    const QByteArray appKey = Param(params, "app_key").value_or(QByteArray());
    if (appKey.isEmpty())
        return fail(28, QStringLiteral("Missing app key"));
    if (!Apps.contains(appKey))
        return fail(29, QStringLiteral("Invalid app Key"));

    const QByteArray method = Param(params, "method").value_or(QByteArray());
    if (method.isEmpty())
        return fail(21, QStringLiteral("Missing method"));
    if (method != "taobao.itemcats.get" && method != "taobao.taobaoke.items.get")
        return fail(22, QStringLiteral("Invalid method"));

    const QByteArray timestamp = Param(params, "timestamp").value_or(QByteArray());
    if (timestamp.isEmpty())
        return fail(30, QStringLiteral("Missing timestamp"));
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    const QString tsText = QString::fromLatin1(timestamp);
    const QDateTime sent = QDateTime::fromString(tsText, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The platform reads the timestamp in its own zone and refuses it more than ten minutes off.
    if (!shape.match(tsText).hasMatch() || !sent.isValid() ||
        qAbs(QDateTime(sent.date(), sent.time(), QTimeZone(PlatformUtcOffset)).secsTo(now)) > TimestampToleranceSecs)
        return fail(31, QStringLiteral("Invalid timestamp"));

    const QByteArray sign = Param(params, "sign").value_or(QByteArray());
    if (sign.isEmpty())
        return fail(24, QStringLiteral("Missing signature"));
    if (platformSignature(params, Apps.value(appKey)) != sign)
        return fail(25, QStringLiteral("Invalid signature"), false);

    try {
        const auto format = Param(params, "format");
        if (format && *format != "xml")
            throw ArgumentError{41, QStringLiteral("format")};
        const auto version = Param(params, "v");
        if (version && *version != "2.0" && *version != "1.0")
            throw ArgumentError{41, QStringLiteral("v")};
        RestAnswer answer = method == "taobao.itemcats.get" ? itemCats(params) : taobaokeItems(params, host);
        if (!admit(appKey, now.toMSecsSinceEpoch()))
            return fail(7, QStringLiteral("App Call Limited"), true);
        answer.SignatureOk = true;
        return answer;
    } catch (const ArgumentError& e) {
        return fail(
            e.Code,
            (e.Code == 40 ? QStringLiteral("Missing required arguments:") : QStringLiteral("Invalid arguments:")) +
                e.Name,
            true);
    }
}

bool RestPlatform::admit(const QByteArray& appKey, qint64 nowMs)
{
    if (RateLimit <= 0)
        return true;
    std::lock_guard lock(RateMutex);
    std::deque<qint64>& calls = Calls[appKey];
    while (!calls.empty() && calls.front() <= nowMs - 1000)
        calls.pop_front();
    if (int(calls.size()) >= RateLimit)
        return false;
    calls.push_back(nowMs);
    return true;
}

RestAnswer RestPlatform::itemCats(const QList<QueryParam>& params)
{
    static const QStringList known = {QStringLiteral("cid"), QStringLiteral("parent_cid"), QStringLiteral("name"),
                                      QStringLiteral("is_parent")};
    const QStringList fields = Fields(params, known);
    std::vector<const DemoCategory*> cats;
    if (const auto parent = Integer(params, "parent_cid", 0, std::numeric_limits<qint64>::max())) {
        cats = Catalogue.childrenOf(*parent);
    } else if (const auto cids = Param(params, "cids")) {
        for (const QByteArray& c : cids->split(',')) {
            bool ok = false;
            const qint64 cid = c.toLongLong(&ok);
            if (!ok || cid <= 0)
                throw ArgumentError{41, QStringLiteral("cids")};
            if (const DemoCategory* cat = Catalogue.findCategory(cid))
                cats.push_back(cat);
        }
    } else {
        throw ArgumentError{40, QStringLiteral("parent_cid")};
    }

    XmlWriter xml;
    xml.Open("itemcats_get_response");
    if (!cats.empty()) {
        xml.Open("item_cats", "list=\"true\"");
        for (const DemoCategory* cat : cats) {
            xml.Open("item_cat");
            for (const QString& f : fields) {
                if (f == QLatin1String("cid"))
                    xml.Element("cid", QString::number(cat->Cid));
                else if (f == QLatin1String("is_parent"))
                    xml.Element("is_parent", cat->IsParent ? QStringLiteral("true") : QStringLiteral("false"));
                else if (f == QLatin1String("name"))
                    xml.Element("name", cat->Name);
                else if (f == QLatin1String("parent_cid"))
                    xml.Element("parent_cid", QString::number(cat->ParentCid));
            }
            xml.Close();
        }
        xml.Close();
    }
    return {xml.Finish(), 0, true};
}

RestAnswer RestPlatform::taobaokeItems(const QList<QueryParam>& params, const QByteArray& host)
{
    static const QStringList known = {
        QStringLiteral("num_iid"),           QStringLiteral("title"),           QStringLiteral("nick"),
        QStringLiteral("pic_url"),           QStringLiteral("price"),           QStringLiteral("click_url"),
        QStringLiteral("commission"),        QStringLiteral("commission_rate"), QStringLiteral("commission_num"),
        QStringLiteral("commission_volume"), QStringLiteral("shop_click_url"),  QStringLiteral("seller_credit_score"),
        QStringLiteral("item_location"),     QStringLiteral("volume")};
    const QStringList fields = Fields(params, known);
    Required(params, "nick");

    DemoQuery query;
    query.Keyword = QString::fromUtf8(Param(params, "keyword").value_or(QByteArray()));
    query.Cid = Integer(params, "cid", 1, std::numeric_limits<qint64>::max());
    if (DemoCatalogue::foldKeyword(query.Keyword).isEmpty() && !query.Cid)
        throw ArgumentError{40, QStringLiteral("keyword or cid")};
    query.pageNo = int(Integer(params, "page_no", 1, 99).value_or(1));
    query.pageSize = int(Integer(params, "page_size", 1, 40).value_or(40));
    query.Sort = QString::fromLatin1(Param(params, "sort").value_or(QByteArray()));
    if (!query.Sort.isEmpty() && !DemoCatalogue::sortNames().contains(query.Sort))
        throw ArgumentError{41, QStringLiteral("sort")};
    query.startCredit = Credit(params, "start_credit");
    query.endCredit = Credit(params, "end_credit");
    query.startPriceCents = priceCents(params, "start_price");
    query.endPriceCents = priceCents(params, "end_price");
    const qint64 maxInt = std::numeric_limits<int>::max();
    if (const auto v = Integer(params, "start_commissionRate", 0, maxInt))
        query.startCommissionRate = int(*v);
    if (const auto v = Integer(params, "end_commissionRate", 0, maxInt))
        query.endCommissionRate = int(*v);
    if (const auto v = Integer(params, "start_commissionNum", 0, maxInt))
        query.startCommissionNum = int(*v);
    if (const auto v = Integer(params, "end_commissionNum", 0, maxInt))
        query.endCommissionNum = int(*v);

    const DemoPage page = Catalogue.Search(query);
    const QString base = QStringLiteral("http://") + QString::fromLatin1(host);
    XmlWriter xml;
    xml.Open("taobaoke_items_get_response");
    if (!page.Items.empty()) {
        xml.Open("taobaoke_items", "list=\"true\"");
        for (const DemoItem* item : page.Items) {
            xml.Open("taobaoke_item");
            for (const QString& f : fields) {
                const QByteArray name = f.toLatin1();
                QString value;
                if (f == QLatin1String("click_url"))
                    value = base + QStringLiteral("/click/") + item->NumIid;
                else if (f == QLatin1String("commission"))
                    value = Money(item->commissionCents());
                else if (f == QLatin1String("commission_num"))
                    value = QString::number(item->commissionNum);
                else if (f == QLatin1String("commission_rate"))
                    value = QString::number(item->commissionRate);
                else if (f == QLatin1String("commission_volume"))
                    value = Money(item->commissionVolumeCents());
                else if (f == QLatin1String("item_location"))
                    value = item->Location;
                else if (f == QLatin1String("nick"))
                    value = item->Nick;
                else if (f == QLatin1String("num_iid"))
                    value = item->NumIid;
                else if (f == QLatin1String("pic_url"))
                    value = base + QStringLiteral("/pic/") + item->NumIid + QStringLiteral(".jpg");
                else if (f == QLatin1String("price"))
                    value = Money(item->priceCents);
                else if (f == QLatin1String("seller_credit_score"))
                    value = QString::number(item->creditLevel);
                else if (f == QLatin1String("shop_click_url"))
                    value = base + QStringLiteral("/shop/") + QString::fromLatin1(QUrl::toPercentEncoding(item->Nick));
                else if (f == QLatin1String("title"))
                    value = DemoCatalogue::Highlight(*item, query.Keyword);
                else if (f == QLatin1String("volume"))
                    value = QString::number(item->Volume);
                xml.Element(name.constData(), value);
            }
            xml.Close();
        }
        xml.Close();
    }
    xml.Element("total_results", QString::number(page.totalResults));
    return {xml.Finish(), 0, true};
}
