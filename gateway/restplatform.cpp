#include "gateway/restplatform.h"
#include "gateway/xmlwriter.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

namespace {

const int kPlatformUtcOffset = 8 * 3600;
const qint64 TimestampToleranceSecs = 10 * 60;

// An argument the method cannot use: code 40 (missing) or 41 (invalid), and the argument's name.
struct ArgumentError {
    int code;
    QString name;
};

std::optional<QByteArray> paramOf(const QList<QueryParam>& params, const char* name)
{
    for (const QueryParam& p : params)
        if (p.name == name)
            return p.value;
    return std::nullopt;
}

QByteArray required(const QList<QueryParam>& params, const char* name)
{
    const auto value = paramOf(params, name);
    if (!value || value->isEmpty())
        throw ArgumentError{40, QLatin1String(name)};
    return *value;
}

std::optional<qint64> integer(const QList<QueryParam>& params, const char* name, qint64 min, qint64 max)
{
    const auto value = paramOf(params, name);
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
    const auto value = paramOf(params, name);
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

std::optional<int> credit(const QList<QueryParam>& params, const char* name)
{
    const auto value = paramOf(params, name);
    if (!value)
        return std::nullopt;
    const int level = DemoCatalogue::creditLevel(QString::fromLatin1(*value));
    if (level == 0)
        throw ArgumentError{41, QLatin1String(name)};
    return level;
}

// The requested fields the method knows, in alphabetical order, as the platform writes them.
QStringList requestedFields(const QList<QueryParam>& params, const QStringList& known)
{
    const QStringList asked = QString::fromUtf8(required(params, "fields")).split(QLatin1Char(','));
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
    : m_catalogue(catalogue), m_apps(std::move(apps)), m_rateLimit(rateLimit)
{
}

QString RestPlatform::money(qint64 cents)
{
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

QByteArray RestPlatform::errorDocument(int code, const QString& message)
{
    XmlWriter xml;
    xml.open("error_response");
    xml.element("code", QString::number(code));
    xml.element("msg", message);
    return xml.finish();
}

RestAnswer RestPlatform::handle(const QList<QueryParam>& params, const QByteArray& origin, const QDateTime& now)
{
    auto fail = [](int code, const QString& message, std::optional<bool> signatureOk = std::nullopt) {
        return RestAnswer{errorDocument(code, message), code, signatureOk};
    };

    const QByteArray appKey = paramOf(params, "app_key").value_or(QByteArray());
    if (appKey.isEmpty())
        return fail(28, QStringLiteral("Missing app key"));
    if (!m_apps.contains(appKey))
        return fail(29, QStringLiteral("Invalid app Key"));

    const QByteArray method = paramOf(params, "method").value_or(QByteArray());
    if (method.isEmpty())
        return fail(21, QStringLiteral("Missing method"));
    if (method != "taobao.itemcats.get" && method != "taobao.taobaoke.items.get")
        return fail(22, QStringLiteral("Invalid method"));

    const QByteArray timestamp = paramOf(params, "timestamp").value_or(QByteArray());
    if (timestamp.isEmpty())
        return fail(30, QStringLiteral("Missing timestamp"));
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    const QString tsText = QString::fromLatin1(timestamp);
    const QDateTime sent = QDateTime::fromString(tsText, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The platform reads the timestamp in its own zone and refuses it more than ten minutes off.
    if (!shape.match(tsText).hasMatch() || !sent.isValid() ||
        qAbs(QDateTime(sent.date(), sent.time(), QTimeZone(kPlatformUtcOffset)).secsTo(now)) > TimestampToleranceSecs)
        return fail(31, QStringLiteral("Invalid timestamp"));

    const QByteArray sign = paramOf(params, "sign").value_or(QByteArray());
    if (sign.isEmpty())
        return fail(24, QStringLiteral("Missing signature"));
    if (platformSignature(params, m_apps.value(appKey)) != sign)
        return fail(25, QStringLiteral("Invalid signature"), false);

    try {
        const auto format = paramOf(params, "format");
        if (format && *format != "xml")
            throw ArgumentError{41, QStringLiteral("format")};
        const auto version = paramOf(params, "v");
        if (version && *version != "2.0" && *version != "1.0")
            throw ArgumentError{41, QStringLiteral("v")};
        RestAnswer answer = method == "taobao.itemcats.get" ? itemCats(params) : taobaokeItems(params, origin);
        if (!admit(appKey, now.toMSecsSinceEpoch()))
            return fail(7, QStringLiteral("App Call Limited"), true);
        answer.signatureOk = true;
        return answer;
    } catch (const ArgumentError& e) {
        return fail(
            e.code,
            (e.code == 40 ? QStringLiteral("Missing required arguments:") : QStringLiteral("Invalid arguments:")) +
                e.name,
            true);
    }
}

bool RestPlatform::admit(const QByteArray& appKey, qint64 nowMs)
{
    if (m_rateLimit <= 0)
        return true;
    std::lock_guard lock(m_rateMutex);
    std::deque<qint64>& calls = m_calls[appKey];
    while (!calls.empty() && calls.front() <= nowMs - 1000)
        calls.pop_front();
    if (int(calls.size()) >= m_rateLimit)
        return false;
    calls.push_back(nowMs);
    return true;
}

RestAnswer RestPlatform::itemCats(const QList<QueryParam>& params)
{
    static const QStringList known = {QStringLiteral("cid"), QStringLiteral("parent_cid"), QStringLiteral("name"),
                                      QStringLiteral("is_parent")};
    const QStringList fields = requestedFields(params, known);
    std::vector<const DemoCategory*> cats;
    if (const auto parent = integer(params, "parent_cid", 0, std::numeric_limits<qint64>::max())) {
        cats = m_catalogue.childrenOf(*parent);
    } else if (const auto cids = paramOf(params, "cids")) {
        for (const QByteArray& c : cids->split(',')) {
            bool ok = false;
            const qint64 cid = c.toLongLong(&ok);
            if (!ok || cid <= 0)
                throw ArgumentError{41, QStringLiteral("cids")};
            if (const DemoCategory* cat = m_catalogue.findCategory(cid))
                cats.push_back(cat);
        }
    } else {
        throw ArgumentError{40, QStringLiteral("parent_cid")};
    }

    XmlWriter xml;
    xml.open("itemcats_get_response");
    if (!cats.empty()) {
        xml.open("item_cats", "list=\"true\"");
        for (const DemoCategory* cat : cats) {
            xml.open("item_cat");
            for (const QString& f : fields) {
                if (f == QLatin1String("cid"))
                    xml.element("cid", QString::number(cat->cid));
                else if (f == QLatin1String("is_parent"))
                    xml.element("is_parent", cat->isParent ? QStringLiteral("true") : QStringLiteral("false"));
                else if (f == QLatin1String("name"))
                    xml.element("name", cat->name);
                else if (f == QLatin1String("parent_cid"))
                    xml.element("parent_cid", QString::number(cat->parentCid));
            }
            xml.close();
        }
        xml.close();
    }
    return {xml.finish(), 0, true};
}

RestAnswer RestPlatform::taobaokeItems(const QList<QueryParam>& params, const QByteArray& origin)
{
    static const QStringList known = {
        QStringLiteral("num_iid"),           QStringLiteral("title"),           QStringLiteral("nick"),
        QStringLiteral("pic_url"),           QStringLiteral("price"),           QStringLiteral("click_url"),
        QStringLiteral("commission"),        QStringLiteral("commission_rate"), QStringLiteral("commission_num"),
        QStringLiteral("commission_volume"), QStringLiteral("shop_click_url"),  QStringLiteral("seller_credit_score"),
        QStringLiteral("item_location"),     QStringLiteral("volume")};
    const QStringList fields = requestedFields(params, known);
    required(params, "nick");

    DemoQuery query;
    query.keyword = QString::fromUtf8(paramOf(params, "keyword").value_or(QByteArray()));
    query.cid = integer(params, "cid", 1, std::numeric_limits<qint64>::max());
    if (DemoCatalogue::foldKeyword(query.keyword).isEmpty() && !query.cid)
        throw ArgumentError{40, QStringLiteral("keyword or cid")};
    query.pageNo = int(integer(params, "page_no", 1, 99).value_or(1));
    query.pageSize = int(integer(params, "page_size", 1, 40).value_or(40));
    query.sort = QString::fromLatin1(paramOf(params, "sort").value_or(QByteArray()));
    if (!query.sort.isEmpty() && !DemoCatalogue::sortNames().contains(query.sort))
        throw ArgumentError{41, QStringLiteral("sort")};
    query.startCredit = credit(params, "start_credit");
    query.endCredit = credit(params, "end_credit");
    query.startPriceCents = priceCents(params, "start_price");
    query.endPriceCents = priceCents(params, "end_price");
    const qint64 maxInt = std::numeric_limits<int>::max();
    if (const auto v = integer(params, "start_commissionRate", 0, maxInt))
        query.startCommissionRate = int(*v);
    if (const auto v = integer(params, "end_commissionRate", 0, maxInt))
        query.endCommissionRate = int(*v);
    if (const auto v = integer(params, "start_commissionNum", 0, maxInt))
        query.startCommissionNum = int(*v);
    if (const auto v = integer(params, "end_commissionNum", 0, maxInt))
        query.endCommissionNum = int(*v);

    const DemoPage page = m_catalogue.search(query);
    const QString base = QString::fromLatin1(origin);
    XmlWriter xml;
    xml.open("taobaoke_items_get_response");
    if (!page.items.empty()) {
        xml.open("taobaoke_items", "list=\"true\"");
        for (const DemoItem* item : page.items) {
            xml.open("taobaoke_item");
            for (const QString& f : fields) {
                const QByteArray name = f.toLatin1();
                QString value;
                if (f == QLatin1String("click_url"))
                    value = base + QStringLiteral("/click/") + item->numIid;
                else if (f == QLatin1String("commission"))
                    value = money(item->commissionCents());
                else if (f == QLatin1String("commission_num"))
                    value = QString::number(item->commissionNum);
                else if (f == QLatin1String("commission_rate"))
                    value = QString::number(item->commissionRate);
                else if (f == QLatin1String("commission_volume"))
                    value = money(item->commissionVolumeCents());
                else if (f == QLatin1String("item_location"))
                    value = item->location;
                else if (f == QLatin1String("nick"))
                    value = item->nick;
                else if (f == QLatin1String("num_iid"))
                    value = item->numIid;
                else if (f == QLatin1String("pic_url"))
                    value = base + QStringLiteral("/pic/") + item->numIid + QStringLiteral(".jpg");
                else if (f == QLatin1String("price"))
                    value = money(item->priceCents);
                else if (f == QLatin1String("seller_credit_score"))
                    value = QString::number(item->creditLevel);
                else if (f == QLatin1String("shop_click_url"))
                    value = base + QStringLiteral("/shop/") + QString::fromLatin1(QUrl::toPercentEncoding(item->nick));
                else if (f == QLatin1String("title"))
                    value = DemoCatalogue::highlight(*item, query.keyword);
                else if (f == QLatin1String("volume"))
                    value = QString::number(item->volume);
                xml.element(name.constData(), value);
            }
            xml.close();
        }
        xml.close();
    }
    xml.element("total_results", QString::number(page.totalResults));
    return {xml.finish(), 0, true};
}
