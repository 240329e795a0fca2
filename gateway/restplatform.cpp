/*
 * Answers the platform's REST calls from the demo catalogue in two dialects. handle() serves the
 * classic one and passes the other to handleTbk(); both check the caller and the signature, build
 * the answer, and only then count the call against the rate limit. The helpers that read
 * parameters throw ArgumentError, which these two turn into an error answer. Classic answers are
 * written directly as XML, the newer ones are built as JSON objects that render() writes in either
 * format. Rate counts, share passwords and item changes last between calls and are guarded by
 * mutexes.
 */
#include "gateway/restplatform.h"
#include "gateway/xmlwriter.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

namespace {

// In seconds, as QTimeZone takes it. China keeps no daylight saving time, so a fixed offset is
// enough.
const int kPlatformUtcOffset = 8 * 3600;
const qint64 TimestampToleranceSecs = 10 * 60;

const char* const kXmlType = "text/xml;charset=UTF-8";
const char* const kJsonType = "application/json;charset=UTF-8";

// An argument the method cannot use: code 40 (missing) or 41 (invalid), and the argument's name.
struct ArgumentError {
    // Thrown while arguments are read and caught in handle() and handleTbk(). Both read arguments
    // only after the signature has matched, so they report the signature as good along with this
    // code.
    int code;
    // Mostly a parameter's name, but also a phrase such as "keyword or cid" where either of two
    // would do.
    QString name;

    QString message() const
    {
        // Any code other than 40 is worded as invalid, so a further code would need a text of its
        // own here.
        return (code == 40 ? QStringLiteral("Missing required arguments:") : QStringLiteral("Invalid arguments:")) +
               name;
    }
};

// The first parameter of that name wins when it is sent twice. An absent parameter gives nullopt,
// a present but empty one gives an empty array; several callers depend on that difference.
std::optional<QByteArray> paramOf(const QList<QueryParam>& params, const char* name)
{
    for (const QueryParam& p : params)
        if (p.name == name)
            return p.value;
    return std::nullopt;
}

// Treats an empty value like an absent one: "nick=" and no nick at all both throw code 40.
QByteArray required(const QList<QueryParam>& params, const char* name)
{
    const auto value = paramOf(params, name);
    if (!value || value->isEmpty())
        throw ArgumentError{40, QLatin1String(name)};
    return *value;
}

// Absent gives nullopt, so the caller chooses the default; a value that is present has to be a
// number from min to max, both included. With 1 and 99, "100" throws code 41, and so does an empty
// value, because it does not convert.
std::optional<qint64> integer(const QList<QueryParam>& params, const char* name, qint64 min, qint64 max)
{
    const auto value = paramOf(params, name);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 n = value->toLongLong(&ok);
    // A plus sign in front and blanks are refused explicitly, whatever toLongLong() itself would
    // accept.
    if (!ok || n < min || n > max || value->startsWith('+') || value->contains(' '))
        throw ArgumentError{41, QLatin1String(name)};
    return n;
}

// Turns a price in yuan into cents without floating point, so no rounding can creep in: "12.5"
// becomes 12 * 100 + 50 = 1250, and "12" becomes 1200.
std::optional<qint64> priceCents(const QList<QueryParam>& params, const char* name)
{
    const auto value = paramOf(params, name);
    if (!value)
        return std::nullopt;
    // At most nine digits before the point keep the result far inside 64 bits. A sign, ".5", "12."
    // and a third decimal do not match and throw code 41.
    static const QRegularExpression number(QStringLiteral("^\\d{1,9}(\\.\\d{1,2})?$"));
    const QString text = QString::fromLatin1(*value);
    if (!number.match(text).hasMatch())
        throw ArgumentError{41, QLatin1String(name)};
    const qint64 yuan = text.section(QLatin1Char('.'), 0, 0).toLongLong();
    // Padded on the right, because a single decimal counts tens of cents: "5" becomes "50", and a
    // missing part becomes "00".
    const QString cents = text.section(QLatin1Char('.'), 1).leftJustified(2, QLatin1Char('0'));
    return yuan * 100 + cents.toLongLong();
}

// creditLevel() answering 0 is taken as "no such level", so 0 can never be a real level. Absent
// stays nullopt and sets no limit.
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
    // Names are compared exactly as sent, without trimming. Going through the known names rather
    // than the asked ones drops unknown names and repeats: "title,foo,title" leaves one title.
    const QStringList asked = QString::fromUtf8(required(params, "fields")).split(QLatin1Char(','));
    QStringList fields;
    for (const QString& f : known)
        if (asked.contains(f))
            fields.append(f);
    // Unknown names alone are an error; one known name among them is enough for an answer.
    if (fields.isEmpty())
        throw ArgumentError{41, QStringLiteral("fields")};
    std::sort(fields.begin(), fields.end());
    return fields;
}

} // namespace

// The table maps an application's key to its secret. A rate limit of 0 or less switches admit()
// off, and deniedMethods is looked at by handleTbk() only.
RestPlatform::RestPlatform(const DemoCatalogue& catalogue, QHash<QByteArray, QByteArray> apps, int rateLimit,
                           ApiDialect dialect, QList<QByteArray> deniedMethods)
    : m_catalogue(catalogue), m_apps(std::move(apps)), m_rateLimit(rateLimit), m_dialect(dialect),
      m_deniedMethods(std::move(deniedMethods))
{
}

// Two decimals, the second part padded with a zero: 1205 gives "12.05". Rates kept in hundredths
// of a percent use it too, so 1550 gives "15.50". The value must not be negative, since the
// remainder would then bring its own sign behind the point.
QString RestPlatform::money(qint64 cents)
{
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

// The refusal in the classic dialect, always XML. Here and in the other answers finish() is called
// while the root element is still open.
QByteArray RestPlatform::errorDocument(int code, const QString& message)
{
    XmlWriter xml;
    xml.open("error_response");
    xml.element("code", QString::number(code));
    xml.element("msg", message);
    return xml.finish();
}

namespace {

// Holds only code and text, because checkCaller() does not know how its caller writes errors: the
// classic dialect makes an XML document of it, the other one XML or JSON.
struct Refusal {
    int code;
    QString message;
};

// What both dialects check first, in the platform's order: the application, the method, the time
// stamp. The refusal, or nothing when the caller passes.
std::optional<Refusal> checkCaller(const QList<QueryParam>& params, const QHash<QByteArray, QByteArray>& apps,
                                   const QDateTime& now, const std::function<bool(const QByteArray&)>& knownMethod)
{
    // value_or() makes a missing parameter and an empty one the same case, here and for the method
    // and the time stamp.
    const QByteArray appKey = paramOf(params, "app_key").value_or(QByteArray());
    if (appKey.isEmpty())
        return Refusal{28, QStringLiteral("Missing app key")};
    if (!apps.contains(appKey))
        return Refusal{29, QStringLiteral("Invalid app Key")};

    const QByteArray method = paramOf(params, "method").value_or(QByteArray());
    if (method.isEmpty())
        return Refusal{21, QStringLiteral("Missing method")};
    // Each dialect passes its own test, so a method of one dialect gets code 22 in the other.
    if (!knownMethod(method))
        return Refusal{22, QStringLiteral("Invalid method")};

    const QByteArray timestamp = paramOf(params, "timestamp").value_or(QByteArray());
    if (timestamp.isEmpty())
        return Refusal{30, QStringLiteral("Missing timestamp")};
    // Fixes the exact width of each part and the single blank between date and time; fromString()
    // then sorts out dates that do not exist, such as a month 13.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    const QString tsText = QString::fromLatin1(timestamp);
    // The result carries the machine's own zone, so only its date and time are used below and read
    // again at UTC+8. "20:00:00" then means 12:00:00 UTC: at 12:10:00 UTC the difference is 600
    // seconds and passes, one second later it is refused.
    const QDateTime sent = QDateTime::fromString(tsText, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The platform reads the timestamp in its own zone and refuses it more than ten minutes off.
    if (!shape.match(tsText).hasMatch() || !sent.isValid() ||
        qAbs(QDateTime(sent.date(), sent.time(), QTimeZone(kPlatformUtcOffset)).secsTo(now)) > TimestampToleranceSecs)
        return Refusal{31, QStringLiteral("Invalid timestamp")};
    return std::nullopt;
}

} // namespace

// The signature is checked before the arguments, so only a caller who signed correctly is told
// about a bad argument. In the answer signatureOk is unset until the signature is compared, false
// when it differs and true in whatever follows.
RestAnswer RestPlatform::handle(const QList<QueryParam>& params, const QByteArray& origin, const QDateTime& now)
{
    if (m_dialect == ApiDialect::Tbk)
        return handleTbk(params, origin, now);
    auto fail = [](int code, const QString& message, std::optional<bool> signatureOk = std::nullopt) {
        return RestAnswer{errorDocument(code, message), kXmlType, code, signatureOk};
    };

    // Read again here because checkCaller() returns only a refusal. Once it has passed, both are
    // known to be present, and the key to be in m_apps.
    const QByteArray appKey = paramOf(params, "app_key").value_or(QByteArray());
    const QByteArray method = paramOf(params, "method").value_or(QByteArray());
    if (const auto refusal = checkCaller(params, m_apps, now, [](const QByteArray& name) {
            return name == "taobao.itemcats.get" || name == "taobao.taobaoke.items.get";
        }))
        return fail(refusal->code, refusal->message);

    const QByteArray sign = paramOf(params, "sign").value_or(QByteArray());
    if (sign.isEmpty())
        return fail(24, QStringLiteral("Missing signature"));
    // The signature is computed again from the received parameters and the application's secret.
    // The comparison is byte for byte, so the case of the letters counts.
    if (platformSignature(params, m_apps.value(appKey)) != sign)
        return fail(25, QStringLiteral("Invalid signature"), false);

    try {
        // Leaving out format or v is fine, but sending them empty is not: an empty value equals
        // none of the accepted ones and throws code 41.
        const auto format = paramOf(params, "format");
        if (format && *format != "xml")
            throw ArgumentError{41, QStringLiteral("format")};
        const auto version = paramOf(params, "v");
        if (version && *version != "2.0" && *version != "1.0")
            throw ArgumentError{41, QStringLiteral("v")};
        // checkCaller() let only two methods through, so the second branch needs no test. A method
        // added to the list above needs a branch here, or it would be answered as an item search.
        RestAnswer answer = method == "taobao.itemcats.get" ? itemCats(params) : taobaokeItems(params, origin);
        // Counted only after the answer is built. A call with bad arguments has thrown by now and
        // uses up none of the allowance; a call over the limit has its finished answer thrown
        // away.
        if (!admit(appKey, now.toMSecsSinceEpoch()))
            return fail(7, QStringLiteral("App Call Limited"), true);
        answer.signatureOk = true;
        return answer;
    } catch (const ArgumentError& e) {
        return fail(e.code, e.message(), true);
    }
}

// A sliding window of one second for each application, holding the times of the admitted calls.
// With a limit of 2 and calls at 0, 400 and 900 ms the third is refused; at 1000 ms the first
// entry leaves the window and a call passes again.
bool RestPlatform::admit(const QByteArray& appKey, qint64 nowMs)
{
    if (m_rateLimit <= 0)
        return true;
    // The queue is changed by several threads, so the reference into m_calls is used only under
    // this lock. operator[] creates an empty queue at an application's first call.
    std::lock_guard lock(m_rateMutex);
    std::deque<qint64>& calls = m_calls[appKey];
    while (!calls.empty() && calls.front() <= nowMs - 1000)
        calls.pop_front();
    // A refused call is not recorded, so a client that keeps trying does not prolong its own wait.
    if (int(calls.size()) >= m_rateLimit)
        return false;
    calls.push_back(nowMs);
    return true;
}

// Chooses the categories for both dialects. parent_cid wins when cids is sent as well, and neither
// of them is code 40. The pointers lead into the catalogue, so the caller must not delete them.
std::vector<const DemoCategory*> RestPlatform::selectCategories(const QList<QueryParam>& params) const
{
    std::vector<const DemoCategory*> cats;
    // The condition tests whether the parameter was sent and not its value, so parent_cid=0 counts
    // as given.
    if (const auto parent = integer(params, "parent_cid", 0, std::numeric_limits<qint64>::max())) {
        cats = m_catalogue.childrenOf(*parent);
    } else if (const auto cids = paramOf(params, "cids")) {
        // A part that is no positive number, including the empty one in "1,,2", fails the whole
        // call, while a well-formed id the catalogue does not know is merely skipped. An id sent
        // twice appears twice.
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
    return cats;
}

RestAnswer RestPlatform::itemCats(const QList<QueryParam>& params)
{
    static const QStringList known = {QStringLiteral("cid"), QStringLiteral("parent_cid"), QStringLiteral("name"),
                                      QStringLiteral("is_parent")};
    // Fields are read before the categories, so when both are wrong the error names the fields.
    const QStringList fields = requestedFields(params, known);
    const std::vector<const DemoCategory*> cats = selectCategories(params);
    XmlWriter xml;
    xml.open("itemcats_get_response");
    // With no category the item_cats element is left out rather than written empty.
    if (!cats.empty()) {
        xml.open("item_cats", "list=\"true\"");
        for (const DemoCategory* cat : cats) {
            xml.open("item_cat");
            // The outer loop runs over the sorted fields, so the elements come out in alphabetical
            // order whatever the order of the branches. A name added to known needs a branch here
            // too.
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
    return {xml.finish(), kXmlType, 0, true};
}

// Reads and checks all parameters before it searches. The first bad one ends the call, so with
// both fields and nick missing the error names fields.
RestAnswer RestPlatform::taobaokeItems(const QList<QueryParam>& params, const QByteArray& origin)
{
    static const QStringList known = {
        QStringLiteral("num_iid"),           QStringLiteral("title"),           QStringLiteral("nick"),
        QStringLiteral("pic_url"),           QStringLiteral("price"),           QStringLiteral("click_url"),
        QStringLiteral("commission"),        QStringLiteral("commission_rate"), QStringLiteral("commission_num"),
        QStringLiteral("commission_volume"), QStringLiteral("shop_click_url"),  QStringLiteral("seller_credit_score"),
        QStringLiteral("item_location"),     QStringLiteral("volume")};
    const QStringList fields = requestedFields(params, known);
    // Only the presence of nick matters; its value is not used.
    required(params, "nick");

    DemoQuery query;
    query.keyword = QString::fromUtf8(paramOf(params, "keyword").value_or(QByteArray()));
    query.cid = integer(params, "cid", 1, std::numeric_limits<qint64>::max());
    // A keyword of which foldKeyword() leaves nothing counts as missing, so a cid is then needed.
    // The cid is tested for presence only, because integer() has already refused values below 1.
    if (DemoCatalogue::foldKeyword(query.keyword).isEmpty() && !query.cid)
        throw ArgumentError{40, QStringLiteral("keyword or cid")};
    // The ranges make the cast to int lossless for both the page number and the page size.
    query.pageNo = int(integer(params, "page_no", 1, 99).value_or(1));
    query.pageSize = int(integer(params, "page_size", 1, 40).value_or(40));
    query.sort = QString::fromLatin1(paramOf(params, "sort").value_or(QByteArray()));
    // No sort is allowed and stays empty in the query; an unknown name is an error instead of
    // falling back to some order.
    if (!query.sort.isEmpty() && !DemoCatalogue::sortNames().contains(query.sort))
        throw ArgumentError{41, QStringLiteral("sort")};
    query.startCredit = credit(params, "start_credit");
    query.endCredit = credit(params, "end_credit");
    query.startPriceCents = priceCents(params, "start_price");
    query.endPriceCents = priceCents(params, "end_price");
    // Kept in 64 bits because integer() compares in 64 bits: a value beyond int is refused with
    // code 41 before the casts below could cut it off.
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
                // Kept in a variable because element() is given a bare pointer into it.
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
                // One call serves all the fields: the chain above only chooses the text, so a
                // field named in known without a branch would come out as an empty element.
                xml.element(name.constData(), value);
            }
            xml.close();
        }
        xml.close();
    }
    // Written for an empty page as well, so a search without matches is an ordinary answer with a
    // total and no list.
    xml.element("total_results", QString::number(page.totalResults));
    return {xml.finish(), kXmlType, 0, true};
}

// Today's dialect.

namespace {

// A request id as the platform hands them out: thirteen lower-case letters and digits.
QString newRequestId()
{
    // The array also holds a terminating zero after its 36 characters. bounded(36) gives 0 to 35
    // and so does not reach it.
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString id;
    for (int i = 0; i < 13; ++i)
        id += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(36)]);
    return id;
}

// One value of an answer as XML: an array becomes one element per entry under the array's name, an
// object that holds an array is marked list="true", as the platform marks its lists.
void writeXml(XmlWriter& xml, const QByteArray& name, const QJsonValue& value);

// An array holding a and b under the name "string" becomes two string elements next to each other,
// and an empty array writes nothing at all.
void writeMembers(XmlWriter& xml, const QJsonObject& object)
{
    // QJsonObject keeps its members sorted by key, so the elements appear alphabetically whatever
    // the order in which they were inserted.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QByteArray childName = it.key().toLatin1();
        if (it.value().isArray())
            for (const QJsonValue& entry : it.value().toArray())
                writeXml(xml, childName, entry);
        else
            writeXml(xml, childName, it.value());
    }
}

// Works together with writeMembers(), each calling the other down to the plain values.
// writeMembers() unrolls arrays before they get here; an array directly inside another one is not
// provided for and would end in the last branch as empty text.
void writeXml(XmlWriter& xml, const QByteArray& name, const QJsonValue& value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Looks at the object's direct members only, so an object whose list lies one level deeper
        // is not marked itself.
        const bool holdsList =
            std::any_of(object.begin(), object.end(), [](const QJsonValue& v) { return v.isArray(); });
        xml.open(name.constData(), holdsList ? "list=\"true\"" : nullptr);
        writeMembers(xml, object);
        xml.close();
    } else if (value.isBool()) {
        xml.element(name.constData(), value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (value.isDouble()) {
        // toInteger() keeps large ids exact but gives 0 for a number with a fraction. Prices and
        // rates are therefore put into the objects as text made by money().
        xml.element(name.constData(), QString::number(value.toInteger()));
    } else {
        xml.element(name.constData(), value.toString());
    }
}

// The answer in the format asked for; the request id closes it, as on the platform.
RestAnswer render(const char* rootName, QJsonObject content, bool json, int errorCode = 0,
                  std::optional<bool> signatureOk = true)
{
    // The root name is the root element in XML and the single outer member in JSON. There the
    // request id is a member like the others and takes its place by key; in XML it is written
    // after the content.
    const QString requestId = newRequestId();
    if (json) {
        content.insert(QStringLiteral("request_id"), requestId);
        const QJsonObject root{{QLatin1String(rootName), content}};
        return {QJsonDocument(root).toJson(QJsonDocument::Compact), kJsonType, errorCode, signatureOk};
    }
    XmlWriter xml;
    xml.open(rootName);
    writeMembers(xml, content);
    xml.element("request_id", requestId);
    return {xml.finish(), kXmlType, errorCode, signatureOk};
}

// The platform's refusal; its sub_code and sub_msg when it gives them.
struct TbkRefusal {
    int code;
    QString message;
    // Empty means that the member is left out of the answer; the same holds for subMessage.
    QString subCode;
    QString subMessage;
};

// Goes through render(), so an error carries a request id like any other answer. The code is
// written into the body and also returned beside it in the RestAnswer.
RestAnswer tbkError(const TbkRefusal& refusal, bool json, std::optional<bool> signatureOk = std::nullopt)
{
    QJsonObject content{{QStringLiteral("code"), refusal.code}, {QStringLiteral("msg"), refusal.message}};
    if (!refusal.subCode.isEmpty())
        content.insert(QStringLiteral("sub_code"), refusal.subCode);
    if (!refusal.subMessage.isEmpty())
        content.insert(QStringLiteral("sub_msg"), refusal.subMessage);
    return render("error_response", content, json, refusal.code, signatureOk);
}

// The material search's sort names and the catalogue's that order the same way; the price the
// platform sorts by is the one the buyer pays.
const QHash<QString, QString>& tbkSorts()
{
    // Built once, at first use. A caller has to test contains() before value(), since an unknown
    // name would otherwise turn into an empty sort, which means no sort at all.
    static const QHash<QString, QString> sorts = {
        {QStringLiteral("total_sales_des"), QStringLiteral("volume_desc")},
        {QStringLiteral("total_sales_asc"), QStringLiteral("volume_asc")},
        {QStringLiteral("final_promotion_price_des"), QStringLiteral("finalPrice_desc")},
        {QStringLiteral("final_promotion_price_asc"), QStringLiteral("finalPrice_asc")},
        {QStringLiteral("tk_rate_des"), QStringLiteral("commissionRate_desc")},
        {QStringLiteral("tk_rate_asc"), QStringLiteral("commissionRate_asc")},
        {QStringLiteral("tk_total_sales_des"), QStringLiteral("commissionNum_desc")},
        {QStringLiteral("tk_total_sales_asc"), QStringLiteral("commissionNum_asc")},
        {QStringLiteral("tk_total_commi_des"), QStringLiteral("commissionVolume_desc")},
        {QStringLiteral("tk_total_commi_asc"), QStringLiteral("commissionVolume_asc")},
    };
    return sorts;
}

// Named once because the test for known methods and the dispatch in handleTbk() both compare with
// it and have to agree.
constexpr char kSharePasswordMethod[] = "taobao.tbk.tpwd.create";

bool isMaterialSearch(const QByteArray& method)
{
    return method == "taobao.tbk.dg.material.optional.upgrade";
}

bool isItemInfo(const QByteArray& method)
{
    return method == "taobao.tbk.item.info.upgrade.get";
}

// A filter's true or false; absent is no filter.
std::optional<bool> flag(const QList<QueryParam>& params, const char* name)
{
    // Only the exact words count: "True", "1" and an empty value throw code 41.
    const auto value = paramOf(params, name);
    if (!value)
        return std::nullopt;
    if (*value == "true")
        return true;
    if (*value == "false")
        return false;
    throw ArgumentError{41, QLatin1String(name)};
}

// An item is a Tmall shop's from the fifth crown up.
bool isTmallItem(const DemoItem& item)
{
    // The is_tmall filter, the shop title and user_type all go by this one test, so a filtered
    // search and the items it returns agree.
    return item.creditLevel >= 11;
}

// Derives the id from the name, so a seller has the same id in each answer and nothing has to be
// stored. The first four bytes of the digest form a number, reduced to the range 1000000000 to
// 1999999999: bytes 0, 0, 1, 2 give 258 and the id 1000000258. Two names can in principle share an
// id.
qint64 sellerIdOf(const QString& nick)
{
    const QByteArray digest = QCryptographicHash::hash(nick.toUtf8(), QCryptographicHash::Sha1);
    quint32 n = 0;
    for (int i = 0; i < 4; ++i)
        n = (n << 8) | quint8(digest.at(i));
    return 1000000000LL + n % 1000000000LL;
}

} // namespace

// Derived from the item's number and price, so it is the same wherever it is asked for. Only
// numbers divisible by 3 have one. Number 12 at 89.99 yuan: 12 / 3 % 5 = 4 picks 50, a third of 89
// caps it at 29, and the threshold is 89 rounded down to 80.
std::optional<RestPlatform::Coupon> RestPlatform::couponOf(const DemoItem& item)
{
    const qint64 n = item.numIid.toLongLong();
    if (n % 3 != 0)
        return std::nullopt;
    static const qint64 kAmounts[] = {3, 5, 10, 20, 50};
    const qint64 yuan = item.priceCents / 100;
    Coupon coupon;
    // At most a third of the price in whole yuan, but not less than 1, which matters for items
    // under 6 yuan.
    coupon.amountYuan = std::min(kAmounts[(n / 3) % 5], std::max<qint64>(1, yuan / 3));
    // The price rounded down to tens, kept at least one yuan above the amount taken off.
    coupon.thresholdYuan = std::max(coupon.amountYuan + 1, yuan - yuan % 10);
    return coupon;
}

// Only numbers that leave 1 when divided by 4 have a price cut; 0 means none. It is a twentieth of
// the price cut to whole yuan and held between 1 and 20 yuan: 8999 cents give 449, then 400; 1500
// cents give 75, then 0, raised to 100.
qint64 RestPlatform::discountCentsOf(const DemoItem& item)
{
    if (item.numIid.toLongLong() % 4 != 1)
        return 0;
    return std::clamp<qint64>(item.priceCents / 20 / 100 * 100, 100, 2000);
}

// Takes off both promotions when an item has both. Number 9 at 8999 cents: 400 for the cut and
// 2000 for the coupon leave 6599. The same number at 150 cents would come to -50, so the result is
// held at one cent.
qint64 RestPlatform::finalPriceCentsOf(const DemoItem& item)
{
    qint64 cents = item.priceCents - discountCentsOf(item);
    if (const auto coupon = couponOf(item))
        cents -= coupon->amountYuan * 100;
    return std::max<qint64>(1, cents);
}

// Answers code 7 in the dialect in use and reports the signature as good without looking at it.
// The classic error has no place for a waiting time, so waitSeconds is dropped there; in the other
// dialect an empty one means no sub_msg. It stays text, so its digits are passed on unchanged.
RestAnswer RestPlatform::flowControlAnswer(const QList<QueryParam>& params, const QByteArray& waitSeconds) const
{
    const QString message = QStringLiteral("App Call Limited");
    if (m_dialect != ApiDialect::Tbk)
        return RestAnswer{errorDocument(7, message), kXmlType, 7, true};
    const bool json = paramOf(params, "format").value_or(QByteArray()) == "json";
    const QString wait =
        waitSeconds.isEmpty()
            ? QString()
            : QStringLiteral("This ban will last for %1 more seconds").arg(QString::fromLatin1(waitSeconds));
    return tbkError({7, message, QStringLiteral("accesscontrol.limited-by-app-access-count"), wait}, json, true);
}

// Checks in a fixed order, and the first failure decides the code: caller, format, version,
// signature, permission, arguments, rate limit. A test moved to another place changes which error
// a call with several faults gets.
RestAnswer RestPlatform::handleTbk(const QList<QueryParam>& params, const QByteArray& origin, const QDateTime& now)
{
    // Settled before the first check so that refusals, too, come in the format asked for. A format
    // that is neither xml nor json is refused below, and that refusal is written as XML.
    const bool json = paramOf(params, "format").value_or(QByteArray()) == "json";
    auto fail = [json](int code, const QString& message, std::optional<bool> signatureOk = std::nullopt) {
        return tbkError({code, message, {}, {}}, json, signatureOk);
    };

    const QByteArray appKey = paramOf(params, "app_key").value_or(QByteArray());
    const QByteArray method = paramOf(params, "method").value_or(QByteArray());
    if (const auto refusal = checkCaller(params, m_apps, now, [](const QByteArray& name) {
            return name == "taobao.itemcats.get" || isMaterialSearch(name) || name == kSharePasswordMethod ||
                   isItemInfo(name);
        }))
        return fail(refusal->code, refusal->message);

    const auto format = paramOf(params, "format");
    if (format && *format != "xml" && *format != "json")
        return fail(23, QStringLiteral("Invalid format"));
    // Unlike in the classic dialect the version has to be sent, and 2.0 is the only one accepted.
    const QByteArray version = paramOf(params, "v").value_or(QByteArray());
    if (version.isEmpty())
        return fail(32, QStringLiteral("Missing version"));
    if (version != "2.0")
        return fail(34, QStringLiteral("Unsupported version"));

    const QByteArray sign = paramOf(params, "sign").value_or(QByteArray());
    if (sign.isEmpty())
        return fail(24, QStringLiteral("Missing signature"));
    const QByteArray signMethodName = paramOf(params, "sign_method").value_or(QByteArray());
    if (signMethodName.isEmpty())
        return fail(40, QStringLiteral("Missing required arguments:sign_method"));
    // The method has to be known before the signature can be computed, so an unknown name is code
    // 41 and not a wrong signature.
    const auto signMethod = signMethodNamed(signMethodName);
    if (!signMethod)
        return fail(41, QStringLiteral("Invalid arguments:sign_method"));
    if (tbkSignature(params, m_apps.value(appKey), *signMethod) != sign)
        return fail(25, QStringLiteral("Invalid signature"), false);
    // Tested after the signature, so only a caller who signed correctly gets this code, and before
    // the arguments, so a denied method answers 11 even when they are wrong.
    if (m_deniedMethods.contains(method))
        return tbkError({11, QStringLiteral("Insufficient isv permissions"),
                         QStringLiteral("isv.permission-api-package-limit"),
                         QStringLiteral("scope ( %1 )").arg(QString::fromLatin1(method))},
                        json, true);

    try {
        // Filled before admit() is asked, as in handle(), so that arguments which throw are not
        // counted against the limit.
        std::optional<RestAnswer> answer;
        if (method == "taobao.itemcats.get") {
            answer = render("itemcats_get_response", tbkItemCats(params), json);
        } else if (method == kSharePasswordMethod) {
            answer = render("tbk_tpwd_create_response", sharePassword(params, origin), json);
        } else if (isItemInfo(method)) {
            answer = render("tbk_item_info_upgrade_get_response", itemInfo(params, origin), json);
        } else {
            // The one method left after the branches above. An empty search is an error to the
            // client but still a served call: it goes on to admit() and counts.
            const QJsonObject found = materialSearch(params, origin);
            // The platform says that nothing was found as an error.
            answer = found.contains(QStringLiteral("result_list"))
                         ? render("tbk_dg_material_optional_upgrade_response", found, json)
                         : tbkError({15, QStringLiteral("Remote service error"), QStringLiteral("50001"),
                                     QStringLiteral("无结果")},
                                    json, true);
        }
        // The wait given is one second, the length of the window in admit().
        if (!admit(appKey, now.toMSecsSinceEpoch()))
            return flowControlAnswer(params, "1");
        return *answer;
    } catch (const ArgumentError& e) {
        return fail(e.code, e.message(), true);
    }
}

// A share password for one of this gateway's item or coupon links, as the platform makes them for its
// affiliate links: eleven letters and digits between two yuan signs, the same for the same link.
// Any other link is refused (the platform converts only its own affiliate links).
QJsonObject RestPlatform::sharePassword(const QList<QueryParam>& params, const QByteArray& origin)
{
    // Only the start of the link is compared: the item behind it is not looked up, so a link to an
    // unknown item gets a password too.
    const QString url = QString::fromUtf8(required(params, "url"));
    const QString base = QString::fromLatin1(origin);
    // The origin is compared together with its scheme, while materialSearch() hands out links that
    // begin with "//". A client has to put the scheme back in front before it asks for a password.
    if (!url.startsWith(base + QStringLiteral("/click/")) && !url.startsWith(base + QStringLiteral("/coupon/")))
        throw ArgumentError{41, QStringLiteral("url")};
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256);
    QString code;
    // Uses the first 11 of the digest's 32 bytes, each reduced to one of 62 characters: 200 % 62 =
    // 14 gives O. The cast to quint8 is needed because char may be signed, and a negative index
    // would read outside the array.
    for (int i = 0; i < 11; ++i)
        code += QLatin1Char(kLetters[quint8(digest.at(i)) % 62]);
    const QString password = QStringLiteral("￥") + code + QStringLiteral("￥");
    {
        // The same link gives the same password, so asking again only writes the same entry. The
        // table grows by one entry for each new link.
        std::lock_guard lock(m_passwordMutex);
        m_passwordLinks.insert(password, url);
    }
    const QString model = QStringLiteral("6") + password + QStringLiteral("/ ") + url;
    return QJsonObject{{QStringLiteral("data"),
                        QJsonObject{{QStringLiteral("model"), model}, {QStringLiteral("password_simple"), password}}}};
}

// The password has to include the two yuan signs, as they are part of the key. An unknown one
// gives an empty string.
QString RestPlatform::linkOfSharePassword(const QString& password) const
{
    std::lock_guard lock(m_passwordMutex);
    return m_passwordLinks.value(password);
}

// The same choice of categories as itemCats(), built as JSON values. The number and the boolean
// keep their types in JSON, and writeXml() turns them into text for XML. Without a category the
// object stays empty, so the answer holds nothing but the request id.
QJsonObject RestPlatform::tbkItemCats(const QList<QueryParam>& params) const
{
    static const QStringList known = {QStringLiteral("cid"), QStringLiteral("parent_cid"), QStringLiteral("name"),
                                      QStringLiteral("is_parent")};
    const QStringList fields = requestedFields(params, known);
    QJsonArray list;
    for (const DemoCategory* cat : selectCategories(params)) {
        QJsonObject entry;
        if (fields.contains(QLatin1String("cid")))
            entry.insert(QStringLiteral("cid"), cat->cid);
        if (fields.contains(QLatin1String("is_parent")))
            entry.insert(QStringLiteral("is_parent"), cat->isParent);
        if (fields.contains(QLatin1String("name")))
            entry.insert(QStringLiteral("name"), cat->name);
        if (fields.contains(QLatin1String("parent_cid")))
            entry.insert(QStringLiteral("parent_cid"), cat->parentCid);
        list.append(entry);
    }
    QJsonObject content;
    if (!list.isEmpty())
        content.insert(QStringLiteral("item_cats"), QJsonObject{{QStringLiteral("item_cat"), list}});
    return content;
}

// Returns the total and, when the page has items, result_list. handleTbk() takes a missing
// result_list as "nothing found", so that member must not be added empty.
QJsonObject RestPlatform::materialSearch(const QList<QueryParam>& params, const QByteArray& origin) const
{
    // Both calls are needed: required() makes a missing or empty value code 40, where integer()
    // would let the missing one pass. The number itself is not used any further.
    required(params, "adzone_id");
    integer(params, "adzone_id", 1, std::numeric_limits<qint64>::max());

    DemoQuery query;
    query.keyword = QString::fromUtf8(paramOf(params, "q").value_or(QByteArray()));
    // An empty cat counts as not sent, but an empty part within a list, as in "1,,2", is refused
    // with code 41.
    if (const auto cat = paramOf(params, "cat"); cat && !cat->isEmpty()) {
        for (const QByteArray& c : cat->split(',')) {
            bool ok = false;
            const qint64 cid = c.toLongLong(&ok);
            if (!ok || cid <= 0)
                throw ArgumentError{41, QStringLiteral("cat")};
            query.cids.push_back(cid);
        }
    }
    // A search needs something to go by: a keyword that still holds something after folding, or at
    // least one category.
    if (DemoCatalogue::foldKeyword(query.keyword).isEmpty() && query.cids.empty())
        throw ArgumentError{40, QStringLiteral("q or cat")};
    query.pageNo = int(integer(params, "page_no", 1, 100).value_or(1));
    query.pageSize = int(integer(params, "page_size", 1, 100).value_or(20));
    const QString sort = QString::fromLatin1(paramOf(params, "sort").value_or(QByteArray()));
    if (!sort.isEmpty()) {
        if (!tbkSorts().contains(sort))
            throw ArgumentError{41, QStringLiteral("sort")};
        // The catalogue has its own names for the orders, so the client's name is translated and
        // not passed on.
        query.sort = tbkSorts().value(sort);
    }
    // The filters; the price range is in whole yuan of the price the buyer pays.
    const std::optional<bool> hasCoupon = flag(params, "has_coupon");
    // As with has_coupon, "false" filters nothing: it does not ask for the items that lack the
    // property.
    const std::optional<bool> tmallOnly = flag(params, "is_tmall");
    const std::optional<qint64> startYuan = integer(params, "start_price", 0, 100000000);
    const std::optional<qint64> endYuan = integer(params, "end_price", 0, 100000000);
    // Captured by value, so the filter does not depend on the variables of this function. Absent
    // limits let every price pass. Both ends count as inside: with start_price=50 an item at 5000
    // cents stays and one at 4999 goes.
    query.accept = [=](const DemoItem& item) {
        const qint64 paid = finalPriceCentsOf(item);
        return (!hasCoupon || !*hasCoupon || couponOf(item)) && (!tmallOnly || !*tmallOnly || isTmallItem(item)) &&
               (!startYuan || paid >= *startYuan * 100) && (!endYuan || paid <= *endYuan * 100);
    };
    // The promotions are worked out in this class, so the catalogue is given the function. Sorting
    // by final price then goes by the same amount as the price filter and the answer.
    query.finalPriceCents = &RestPlatform::finalPriceCentsOf;

    const DemoPage page = m_catalogue.search(query);
    // Links come without a scheme, as the platform hands them out: "//host:port/...".
    const QString host = QString::fromLatin1(origin.mid(origin.indexOf("//")));
    QJsonArray list;
    for (const DemoItem* item : page.items) {
        const bool tmall = isTmallItem(*item);
        const QString pictUrl = host + QStringLiteral("/pic/") + item->numIid + QStringLiteral(".jpg");
        const QString shopTitle = item->nick + (tmall ? QStringLiteral("旗舰店") : QStringLiteral("的小店"));
        // The yearly volume is not taken from the catalogue: it is ten times the volume, and it is
        // text while the volume is a number. The single small image is the main picture again.
        const QJsonObject basic{
            {QStringLiteral("title"), item->title},
            {QStringLiteral("pict_url"), pictUrl},
            {QStringLiteral("small_images"), QJsonObject{{QStringLiteral("string"), QJsonArray{pictUrl}}}},
            {QStringLiteral("shop_title"), shopTitle},
            {QStringLiteral("seller_id"), sellerIdOf(item->nick)},
            {QStringLiteral("user_type"), qint64(tmall ? 1 : 0)},
            {QStringLiteral("volume"), qint64(item->volume)},
            {QStringLiteral("annual_vol"), QString::number(qint64(item->volume) * 10)},
            {QStringLiteral("provcity"), item->location},
            {QStringLiteral("category_id"), qint64(item->cid)},
        };

        // The promotions that lead to the price the buyer pays: a price cut on some items, a coupon on
        // others.
        QJsonArray path;
        // Dividing by 100 loses nothing, because discountCentsOf() returns whole yuan: 400 cents
        // read as 4 in the text and as "4.00" in the fee.
        if (const qint64 discount = discountCentsOf(*item); discount > 0)
            path.append(QJsonObject{{QStringLiteral("promotion_title"), QStringLiteral("单品直降")},
                                    {QStringLiteral("promotion_desc"), QStringLiteral("直降%1元").arg(discount / 100)},
                                    {QStringLiteral("promotion_fee"), money(discount)}});
        // Looked up apart from the price cut, as an item can have both; number 9 lists the cut
        // first and the coupon second.
        const auto coupon = couponOf(*item);
        if (coupon)
            path.append(QJsonObject{{QStringLiteral("promotion_title"), QStringLiteral("商品券")},
                                    {QStringLiteral("promotion_desc"),
                                     QStringLiteral("满%1减%2").arg(coupon->thresholdYuan).arg(coupon->amountYuan)},
                                    {QStringLiteral("promotion_fee"), money(coupon->amountYuan * 100)}});
        // The price less the fees in path, except where finalPriceCentsOf() holds it at one cent:
        // 89.99 with fees of 4.00 and 20.00 is 65.99.
        const qint64 paidCents = finalPriceCentsOf(*item);
        // The list price is above the selling price on most items; every fifth item answers none (the
        // field is optional), and the selling price is then the only one that can be above what the
        // buyer pays.
        const qint64 number = item->numIid.toLongLong();
        QJsonObject prices{
            {QStringLiteral("zk_final_price"), money(item->priceCents)},
            {QStringLiteral("final_promotion_price"), money(paidCents)},
        };
        // The list price is 110 to 149 percent of the selling price, chosen by the item's number:
        // number 12 takes 122 percent, so 8999 cents become 10978, shown as "109.78".
        if (number % 5 != 0)
            prices.insert(QStringLiteral("reserve_price"), money(item->priceCents * (110 + number % 40) / 100));
        // The path is left out when there is no promotion, so a client does not meet an empty
        // list.
        if (!path.isEmpty())
            prices.insert(QStringLiteral("final_promotion_path_list"),
                          QJsonObject{{QStringLiteral("final_promotion_path_map_data"), path}});

        // The rates in percent as decimals ("15.50"), the amounts on the price paid. Every fourth item
        // carries a subsidy of the platform beside the seller's commission; the income rate is both.
        const int subsidyRate = number % 4 == 0 ? 150 : 0; // hundredths of a percent
        // Rates are in hundredths of a percent, so the product is divided by 10000; adding 5000
        // first rounds to the nearest cent. 6599 cents at 1550 are 10228450, which becomes 1023,
        // shown as "10.23".
        QJsonObject incomeInfo{
            {QStringLiteral("commission_rate"), money(item->commissionRate)},
            {QStringLiteral("commission_amount"), money((paidCents * item->commissionRate + 5000) / 10000)}};
        if (subsidyRate > 0) {
            incomeInfo.insert(QStringLiteral("subsidy_rate"), money(subsidyRate));
            incomeInfo.insert(QStringLiteral("subsidy_amount"), money((paidCents * subsidyRate + 5000) / 10000));
        }
        // The sum is taken before it becomes text: 1550 and 150 give "17.00". The links use the
        // open id, where the classic dialect uses the numeric one.
        QJsonObject publish{
            {QStringLiteral("income_rate"), money(item->commissionRate + subsidyRate)},
            {QStringLiteral("income_info"), incomeInfo},
            {QStringLiteral("click_url"), QString(host + QStringLiteral("/click/") + item->openId)},
        };
        if (coupon)
            publish.insert(QStringLiteral("coupon_share_url"),
                           QString(host + QStringLiteral("/coupon/") + item->openId));

        // item_id is the open id, the same one that itemInfo(), changePrice() and withdraw() look
        // items up by. The numeric id shows up only within the picture link.
        list.append(QJsonObject{{QStringLiteral("item_id"), item->openId},
                                {QStringLiteral("item_basic_info"), basic},
                                {QStringLiteral("price_promotion_info"), prices},
                                {QStringLiteral("publish_info"), publish}});
    }
    QJsonObject content{{QStringLiteral("total_results"), page.totalResults}};
    if (!list.isEmpty())
        content.insert(QStringLiteral("result_list"), QJsonObject{{QStringLiteral("map_data"), list}});
    return content;
}

// Kept beside the catalogue, which is not altered. Only itemInfo() reads the change;
// materialSearch() goes on answering with the catalogue's price. An unknown id gives false and
// stores nothing, and a second change replaces the first. The amount is not checked here, so the
// caller has to pass a sensible one.
bool RestPlatform::changePrice(const QString& openId, qint64 cents)
{
    if (!m_catalogue.findItemByOpenId(openId))
        return false;
    std::lock_guard lock(m_changesMutex);
    m_changedPrices.insert(openId, cents);
    return true;
}

// Affects itemInfo() only, like a changed price, and takes precedence over one. An unknown id
// gives false; withdrawing the same item again gives true and changes nothing. No method here
// takes it back.
bool RestPlatform::withdraw(const QString& openId)
{
    if (!m_catalogue.findItemByOpenId(openId))
        return false;
    std::lock_guard lock(m_changesMutex);
    m_withdrawn.insert(openId);
    return true;
}

// The items' details by the ids the search handed out, at most twenty a call, comma-separated. An id
// the platform does not list (unknown, withdrawn, or a classic numeric one) is left out of the
// results, as the platform answers only for items it promotes.
QJsonObject RestPlatform::itemInfo(const QList<QueryParam>& params, const QByteArray& origin)
{
    // Empty parts and repeats count towards the limit. One id too many refuses the whole call with
    // code 41 instead of answering the first ones, and an id sent twice is answered twice.
    const QList<QByteArray> ids = required(params, "item_id").split(',');
    if (ids.size() > kMaxItemInfoIds)
        throw ArgumentError{41, QStringLiteral("item_id")};
    // Cuts off the scheme and keeps the slashes, as in materialSearch(), so both answers give the
    // same links.
    const QString host = QString::fromLatin1(origin.mid(origin.indexOf("//")));
    QJsonArray results;
    for (const QByteArray& raw : ids) {
        // Blanks around an id are dropped, so "a, b" works, and the changes below are looked up by
        // this trimmed form.
        const QString id = QString::fromUtf8(raw).trimmed();
        const DemoItem* found = m_catalogue.findItemByOpenId(id);
        if (!found)
            continue;
        const DemoItem& item = *found;
        std::optional<qint64> changed;
        {
            // Held only for the two lookups, with the price copied out, so the answer is built
            // without the lock. Both are read under one lock, so they belong to the same moment;
            // continue releases it on the way out.
            std::lock_guard lock(m_changesMutex);
            if (m_withdrawn.contains(id))
                continue;
            if (const auto it = m_changedPrices.constFind(id); it != m_changedPrices.constEnd())
                changed = *it;
        }
        // A changed price ends the item's promotions: it is what the buyer pays.
        const qint64 beforeCents = changed.value_or(item.priceCents);
        // For an item at 8999 cents whose price was changed to 5000, both amounts are 50.00.
        // Without a change the selling price comes from the catalogue and the paid one has the
        // promotions taken off.
        const qint64 paidCents = changed.value_or(finalPriceCentsOf(item));
        const bool tmall = isTmallItem(item);
        // input_item_iid repeats the id that was asked for; since unlisted ids are left out, a
        // client has to match by it and not by position. Unlike the search, this gives a list
        // price for each item, and an income rate of the seller's commission alone, without a
        // subsidy.
        results.append(QJsonObject{
            {QStringLiteral("item_id"), item.openId},
            {QStringLiteral("input_item_iid"), id},
            {QStringLiteral("item_basic_info"),
             QJsonObject{{QStringLiteral("title"), item.title},
                         {QStringLiteral("pict_url"),
                          QString(host + QStringLiteral("/pic/") + item.numIid + QStringLiteral(".jpg"))},
                         {QStringLiteral("user_type"), qint64(tmall ? 1 : 0)},
                         {QStringLiteral("volume"), qint64(item.volume)},
                         {QStringLiteral("provcity"), item.location}}},
            {QStringLiteral("price_promotion_info"),
             QJsonObject{
                 {QStringLiteral("reserve_price"), money(beforeCents * (110 + item.numIid.toLongLong() % 40) / 100)},
                 {QStringLiteral("zk_final_price"), money(beforeCents)},
                 {QStringLiteral("final_promotion_price"), money(paidCents)}}},
            {QStringLiteral("publish_info"),
             QJsonObject{{QStringLiteral("income_rate"), money(item.commissionRate)},
                         {QStringLiteral("click_url"), QString(host + QStringLiteral("/click/") + item.openId)}}},
        });
    }
    QJsonObject content;
    // When none of the ids is listed the member is missing and the call still succeeds;
    // handleTbk() has no error for that, unlike for an empty search.
    if (!results.isEmpty())
        content.insert(QStringLiteral("results"), QJsonObject{{QStringLiteral("tbk_item_detail"), results}});
    return content;
}
