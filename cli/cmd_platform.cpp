// tessaly-cli items, categories, favourites: the records as the program reads them.
#include "api/platformclient.h"
#include "api/platformdialect.h"
#include "api/pricefollow.h"
#include "api/tbkdialect.h"
#include "cli/clicommand.h"
#include "cli/clistore.h"
#include "cli/clitext.h"
#include "net/httpclient.h"
#include "store/errors.h"
#include "store/pricechange.h"
#include "store/qrcode.h"
#include "store/sharetext.h"
#include "store/webaddress.h"

#include <QEventLoop>
#include <QFile>
#include <QHash>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <pugixml.hpp>
#include <string_view>
#include <unistd.h>

using tessaly_cli::shownBytes;
using tessaly_cli::shownJson;
using tessaly_cli::shownText;

namespace {

// An answer saved in a file.
void loadFile(const QString& file, pugi::xml_document& doc)
{
    // Either leaves doc parsed or throws, so callers need no check of their own. The caller owns
    // doc because the nodes read from it live only as long as it does. load_buffer keeps its own
    // copy of the text, so bytes may go out of scope here.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw TessalyError(QStringLiteral("Cannot read %1: %2").arg(file, f.errorString()));
    const QByteArray bytes = f.readAll();
    const pugi::xml_parse_result r = doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (!r)
        throw TessalyError(
            QStringLiteral("%1 is not well-formed XML: %2").arg(file, QString::fromUtf8(r.description())));
}

// Asks the platform through the same client as the program, and waits for the answer here.
PlatformResult ask(const std::shared_ptr<const PlatformDialect>& dialect, const SiteSettings& site,
                   PlatformClient::RequestKind kind, const QByteArray& url)
{
    // The order of the locals matters at the end: the loop is destroyed before the client, which
    // drops the connection below while everything its handler refers to is still valid.
    PlatformClient client(dialect, NetworkLimits::fromSite(site), site.gatewayOrigin());
    QEventLoop loop;
    PlatformResult result;
    // Each kind needs its case in the switch. Without one no request would be started, id would
    // stay 0 and the loop would have no answer to wait for.
    PlatformClient::RequestId id = 0;
    switch (kind) {
    case PlatformClient::RequestKind::Items:
        id = client.requestItems(url);
        break;
    case PlatformClient::RequestKind::Categories:
        id = client.requestCategories(url);
        break;
    case PlatformClient::RequestKind::Prices:
        id = client.requestPrices(url);
        break;
    case PlatformClient::RequestKind::SharePassword:
        id = client.requestSharePassword(url);
        break;
    }
    // The handler is connected after the request is made, so this relies on finished being emitted
    // later, from the event loop, and not from inside the request call. Results with another id
    // are ignored. The captures by reference hold because this function does not return before
    // loop.exec() does.
    QObject::connect(&client, &PlatformClient::finished, &loop, [&](quint64 done, const PlatformResult& r) {
        if (done == id) {
            result = r;
            loop.quit();
        }
    });
    loop.exec();
    return result;
}

// The platform's refusal ends the command with the platform's own words: its code, "msg" and
// "sub_msg". An answer that found nothing is no refusal.
QString refusalMessage(const PlatformRefusal& refusal)
{
    // Builds the sentence from whichever parts are not blank. Code 7, message "Busy" and detail
    // "try later" give "The platform refused the request (code 7): Busy (try later)"; without the
    // message it ends in ": try later", and with all three blank only the bare sentence is left.
    QString text = QStringLiteral("The platform refused the request");
    if (const QString code = refusal.code.trimmed(); !code.isEmpty())
        text += QStringLiteral(" (code %1)").arg(code);
    const QString message = refusal.message.trimmed();
    const QString detail = refusal.subMessage.trimmed();
    if (!message.isEmpty() || !detail.isEmpty())
        text += QStringLiteral(": ");
    text += message;
    // The detail goes in parentheses only when a message stands before it; alone it takes the
    // message's place. When it is empty the other branch adds nothing.
    if (!message.isEmpty() && !detail.isEmpty())
        text += QStringLiteral(" (") + detail + u')';
    else
        text += detail;
    return text;
}

// What the platform asks of the caller, said first: how long to wait, or which method the account
// may not call; the platform's words follow.
QString refusalSentence(const PlatformRefusal& refusal)
{
    const QString code = refusal.code.trimmed();
    const QString message = refusal.message.trimmed();
    const QString detail = refusal.subMessage.trimmed();
    switch (refusal.kind) {
    case PlatformRefusal::Kind::FlowControl:
        // A wait of 5 with code 7 and message "Busy" reads "The platform asks to wait 5 seconds
        // before the next call (code 7: Busy)". At zero or below no number is named. Code and
        // message are filled in by one arg call, so a "%2" inside the platform's own text is not
        // taken for a place to fill.
        return (refusal.waitSeconds > 0 ? QStringLiteral("The platform asks to wait %1 seconds before the next call")
                                              .arg(refusal.waitSeconds)
                                        : QStringLiteral("The platform asks to wait before the next call")) +
               QStringLiteral(" (code %1: %2)").arg(code, message);
    case PlatformRefusal::Kind::Permission:
        // The detail stands between the method and the code, and its colon goes with it when it is
        // empty: "This account may not call M (code 7: Busy)".
        return QStringLiteral("This account may not call %1").arg(refusal.method) +
               (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail) +
               QStringLiteral(" (code %1: %2)").arg(code, message);
    case PlatformRefusal::Kind::Other:
        break;
    }
    // Only the kind Other gets here, since the two cases above return. There is no default case,
    // so a compiler that checks enum switches can point out a newly added kind.
    return refusalMessage(refusal);
}

// A refusal or a failure ends the command with an error.
void endOnError(const PlatformResult& result)
{
    // Call this before using a result's rows. Every outcome other than Refused and Failed returns
    // normally, so a list that found nothing is printed as an empty one. The refusal holds the
    // platform's text, so it is escaped for the terminal once the sentence is complete.
    if (result.outcome == PlatformResult::Outcome::Refused)
        throw TessalyError(shownText(refusalSentence(result.refusal)));
    if (result.outcome == PlatformResult::Outcome::Failed)
        throw TessalyError(result.failure);
}

// A CSV field: line breaks and tabs stay inside its quotes, other controls are shown escaped.
QString csv(QString v)
{
    // Escaping comes first, so the tests below see the text that is really written. A field is
    // quoted for a comma, a quote or a line break, and its quotes are doubled: 5" disc becomes
    // "5"" disc". A tab alone needs no quotes, as it does not separate fields here.
    v = shownText(v, u"\t\n\r");
    if (v.contains(u',') || v.contains(u'"') || v.contains(u'\n') || v.contains(u'\r'))
        v = u'"' + v.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return v;
}

// A text column: tabs and line breaks become blanks, other controls are shown escaped.
QString tsv(QString v)
{
    // The blanks must go in before shownText runs, which would otherwise turn tabs and line breaks
    // into visible escapes. Each character is replaced by itself, so a CR LF pair leaves two
    // blanks. This keeps one record on one line with a fixed number of columns.
    return shownText(v.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' '));
}

// One output column: its heading, which is also its JSON key, and how its value is read from a
// record. The value is a QJsonValue so that one table serves JSON, where booleans and numbers keep
// their type, and the text formats, which go through text(). The name is a bare pointer and is
// read as Latin-1, so it should be a string literal.
struct Column {
    const char* name;
    std::function<QJsonValue(const Item&)> value;
};

// The columns of the items command, in the order the text output prints them. In JSON the order
// has no effect, because QJsonObject sorts its keys. Commission and cashback are formatted here
// and so are strings in JSON too: 'g' with 15 digits writes 12.5 as "12.5", while 'f' with 2
// writes 3.5 as "3.50".
const std::vector<Column>& itemColumns()
{
    static const std::vector<Column> columns = {
        {"id", [](const Item& r) { return QJsonValue(r.id); }},
        {"title", [](const Item& r) { return QJsonValue(r.title); }},
        {"nick", [](const Item& r) { return QJsonValue(r.sellerNick); }},
        {"price", [](const Item& r) { return QJsonValue(r.price); }},
        {"commission", [](const Item& r) { return QJsonValue(QString::number(r.commission, 'g', 15)); }},
        {"cashback", [](const Item& r) { return QJsonValue(QString::number(r.cashBack, 'f', 2)); }},
        {"credit", [](const Item& r) { return QJsonValue(r.credit); }},
        {"volume", [](const Item& r) { return QJsonValue(r.volume); }},
        {"location", [](const Item& r) { return QJsonValue(r.location); }},
        {"click_url", [](const Item& r) { return QJsonValue(r.clickUrl); }},
        {"shop_url", [](const Item& r) { return QJsonValue(r.shopClickUrl); }},
        {"pic_url", [](const Item& r) { return QJsonValue(r.pictureUrl); }},
        {"coupon", [](const Item& r) { return QJsonValue(r.couponInfo); }},
        {"tmall", [](const Item& r) { return QJsonValue(r.tmall); }},
        {"price_before_promotions", [](const Item& r) { return QJsonValue(r.priceBeforePromotions); }},
        {"coupon_amount", [](const Item& r) { return QJsonValue(r.couponAmount); }},
    };
    return columns;
}

// The table is built once and shared by reference, so a caller that wants more columns must add
// them to a copy, as runFavourites does. Cashback is written with up to 15 significant digits
// here, so 3.5 stays "3.5" and is not padded to two decimals as in itemColumns.
const std::vector<Column>& favouriteColumns()
{
    // Every column of the table, in its order.
    static const std::vector<Column> columns = {
        {"fid", [](const Item& r) { return QJsonValue(r.id); }},
        {"fTitle", [](const Item& r) { return QJsonValue(r.title); }},
        {"fNick", [](const Item& r) { return QJsonValue(r.sellerNick); }},
        {"fClick", [](const Item& r) { return QJsonValue(r.clickUrl); }},
        {"fShopClick", [](const Item& r) { return QJsonValue(r.shopClickUrl); }},
        {"fPrice", [](const Item& r) { return QJsonValue(r.price); }},
        {"fYongjin", [](const Item& r) { return QJsonValue(QString::number(r.commission, 'g', 15)); }},
        {"fPicUrl", [](const Item& r) { return QJsonValue(r.pictureUrl); }},
        {"fFanxian", [](const Item& r) { return QJsonValue(QString::number(r.cashBack, 'g', 15)); }},
        {"fXiaoCount", [](const Item& r) { return QJsonValue(r.salesCount); }},
        {"fCredit", [](const Item& r) { return QJsonValue(r.credit); }},
        {"fAddress", [](const Item& r) { return QJsonValue(r.location); }},
        {"fVolume", [](const Item& r) { return QJsonValue(r.volume); }},
        {"fTmall", [](const Item& r) { return QJsonValue(r.tmall); }},
        {"fPriceBefore", [](const Item& r) { return QJsonValue(r.priceBeforePromotions); }},
        {"fCoupon", [](const Item& r) { return QJsonValue(r.couponInfo); }},
        {"fCouponAmount", [](const Item& r) { return QJsonValue(r.couponAmount); }},
    };
    return columns;
}

// A column's value as a table cell. Numbers are printed as whole ones: toInt gives 0 for a value
// with a fraction, which is why a column holding decimals has to hand over a formatted string.
// Anything that is not a boolean, number or string gives an empty cell.
QString text(const QJsonValue& v)
{
    if (v.isBool())
        return v.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    return v.isDouble() ? QString::number(v.toInt()) : v.toString();
}

enum class Format { Text, Json, Csv };

// Writes the records as one JSON array or as a heading line followed by one line per record. With
// no records JSON is still a valid empty array, and the other formats still print the heading.
void printRecords(const std::vector<std::unique_ptr<Item>>& records, const std::vector<Column>& columns, Format format,
                  CliContext& ctx)
{
    if (format == Format::Json) {
        QJsonArray array;
        for (const auto& r : records) {
            QJsonObject o;
            for (const Column& c : columns)
                o.insert(QString::fromLatin1(c.name), c.value(*r));
            array.append(o);
        }
        // The escapes are put into the finished document and not into the single values: a
        // backslash added to a value beforehand would itself be escaped by the JSON writer and
        // would read back as different text.
        ctx.out << shownJson(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
        return;
    }
    const QString sep = format == Format::Csv ? QStringLiteral(",") : QStringLiteral("\t");
    QStringList head;
    for (const Column& c : columns)
        head << QString::fromLatin1(c.name);
    ctx.out << head.join(sep) << "\n";
    for (const auto& r : records) {
        QStringList cells;
        for (const Column& c : columns)
            cells << (format == Format::Csv ? csv(text(c.value(*r))) : tsv(text(c.value(*r))));
        ctx.out << cells.join(sep) << "\n";
    }
}

// The platform's order and limits for today's affiliate search: --sort price-asc|price-desc|sales-desc|
// commission-desc, --coupon, --tmall, --min-price N, --max-price N (whole yuan).
ListFilter takeListFilter(QStringList& args)
{
    // Starts as the filter that asks for nothing, which runItems compares against to see whether
    // any option was given. Each option read is also removed from args, so this must run before
    // rejectUnknownOptions, which would otherwise refuse them.
    ListFilter filter;
    static const QHash<QString, ListFilter::Sort> sorts{
        {QStringLiteral("price-asc"), ListFilter::Sort::PriceAscending},
        {QStringLiteral("price-desc"), ListFilter::Sort::PriceDescending},
        {QStringLiteral("sales-desc"), ListFilter::Sort::SalesDescending},
        {QStringLiteral("commission-desc"), ListFilter::Sort::CommissionDescending}};
    if (const QString sort = takeOption(args, QStringLiteral("--sort")); !sort.isEmpty()) {
        if (!sorts.contains(sort))
            throw TessalyError(QStringLiteral("--sort takes price-asc, price-desc, sales-desc or commission-desc"));
        filter.sort = sorts.value(sort);
    }
    filter.couponOnly = takeFlag(args, QStringLiteral("--coupon"));
    filter.tmallOnly = takeFlag(args, QStringLiteral("--tmall"));
    // An absent option gives no value and not 0, so "--min-price 0" remains a limit that was asked
    // for. toInt reports failure for text such as "12.5" or a number too large for an int, so
    // those are refused along with values outside the range.
    const auto price = [&args](const char* name) -> std::optional<int> {
        const QString option = QString::fromLatin1(name);
        const QString text = takeOption(args, option);
        if (text.isEmpty())
            return std::nullopt;
        bool ok = false;
        const int yuan = text.toInt(&ok);
        if (!ok || yuan < 0 || yuan > 100000000)
            throw TessalyError(QStringLiteral("%1 takes a whole number of yuan from 0 to 100000000").arg(option));
        return yuan;
    };
    filter.minPrice = price("--min-price");
    filter.maxPrice = price("--max-price");
    // Checked only when both limits are given. Equal limits are allowed and ask for exactly one
    // price.
    if (filter.minPrice && filter.maxPrice && *filter.minPrice > *filter.maxPrice)
        throw TessalyError(QStringLiteral("--min-price is above --max-price"));
    return filter;
}

// The page number of --page: 1 to 99.
int takePage(QStringList& args)
{
    // The default "1" takes the same path as a given value. ok is needed for the message to cover
    // text that is no number at all, as well as 0 and 100.
    bool ok = false;
    const int page = takeOption(args, QStringLiteral("--page"), QStringLiteral("1")).toInt(&ok);
    if (!ok || page < 1 || page > 99)
        throw TessalyError(QStringLiteral("--page must be 1 to 99"));
    return page;
}

int runItems(QStringList args, CliContext& ctx)
{
    // Has to look before takeOption removes the options from args. It sees both "--keyword K" and
    // "--keyword=K", and tells an option given with an empty value from one that is absent, which
    // the returned strings alone cannot do.
    const auto given = [&](const QString& name) {
        return std::any_of(args.cbegin(), args.cend(),
                           [&](const QString& a) { return a == name || a.startsWith(name + u'='); });
    };
    const bool byKeyword = given(QStringLiteral("--keyword"));
    const bool byCid = given(QStringLiteral("--cid"));
    const QString keyword = takeOption(args, QStringLiteral("--keyword"));
    const QString cid = takeOption(args, QStringLiteral("--cid"));
    const int page = takePage(args);
    const QString file = takeOption(args, QStringLiteral("--from-file"));
    const bool json = takeFlag(args, QStringLiteral("--json"));
    const bool rawShown = takeFlag(args, QStringLiteral("--raw"));
    const bool rawBytes = takeFlag(args, QStringLiteral("--raw-bytes"));
    const bool raw = rawShown || rawBytes;
    const ListFilter filter = takeListFilter(args);
    rejectUnknownOptions(args);
    if (!args.isEmpty())
        throw TessalyError(QStringLiteral("unexpected argument %1").arg(args.first()));
    if (raw && (json || !file.isEmpty()))
        throw TessalyError(QStringLiteral("%1 prints the platform's answer; it takes neither --json nor --from-file")
                               .arg(rawBytes ? QStringLiteral("--raw-bytes") : QStringLiteral("--raw")));
    // The two flags are equal when both options were given and also when neither was, so one test
    // refuses both mistakes. A saved answer needs no list to ask for and skips it.
    if (file.isEmpty() && byKeyword == byCid)
        throw TessalyError(QStringLiteral("give either --keyword K or --cid C"));
    // The app folder is opened only after the command line has been checked, so a mistyped option
    // is reported even where the folder cannot be read.
    CliStore s(ctx.folders);
    PlatformResult result;
    if (file.isEmpty()) {
        const std::shared_ptr<const PlatformDialect> dialect = makePlatformDialect(s.site.platformApi);
        // The options are refused here because a dialect that does not filter on the platform
        // could not honour them, and the user would take an unfiltered list for a filtered one.
        if (filter != ListFilter() && !dialect->filtersOnThePlatform())
            throw TessalyError(QStringLiteral("--sort, --coupon, --tmall, --min-price and --max-price need today's "
                                              "affiliate search (an app folder made with --api tbk)"));
        const QByteArray url =
            dialect->itemQuery(s.settings->platformAccount(), byCid ? QueryMode::Category : QueryMode::Keyword,
                               byCid ? QString() : keyword, byCid ? cid : QStringLiteral("0"), page, filter);
        // Stands before the split into raw and parsed answers, so neither path sends a request
        // without an address.
        if (url.isEmpty())
            throw TessalyError(QStringLiteral("--keyword holds only blanks: there is nothing to search for"));
        if (raw) {
            // The answer as it came, for an account whose answers hold what the reader does not expect.
            // A terminal is not handed the controls in it (a title's ESC sequence would act on the
            // terminal): there they are shown escaped, unless --raw-bytes asks for the bytes as they are.
            ctx.out.flush();
            // Goes straight to the HTTP client, past PlatformClient and the dialect, so the answer
            // is not interpreted: a refusal sent in a successful HTTP answer is printed like any
            // other and the command returns 0. Only a failed fetch is an error.
            const HttpResult fetched = HttpClient(NetworkLimits::fromSite(s.site)).fetch(url);
            if (!fetched.ok()) {
                if (!fetched.tlsReason.isEmpty())
                    throw TlsError(fetched.message, fetched.tlsHost, fetched.tlsReason);
                throw TessalyError(fetched.message);
            }
            const QByteArray& answer = fetched.body;
            // Output sent to a pipe or a file gets the unchanged bytes even with plain --raw, so a
            // saved answer is still the original XML when --from-file reads it later.
            writeRaw(rawBytes || !::isatty(STDOUT_FILENO) ? answer : shownBytes(answer));
            return 0;
        }
        result = ask(dialect, s.site, PlatformClient::RequestKind::Items, url);
    } else {
        pugi::xml_document doc;
        loadFile(file, doc);
        // A saved answer is read in the dialect that gave it, whatever the site speaks now; a refusal
        // names no dialect, and is read in the site's.
        const bool refusal = std::string_view(doc.document_element().name()) == "error_response";
        const PlatformApi api = refusal                ? s.site.platformApi
                                : isTbkItemAnswer(doc) ? PlatformApi::Tbk
                                                       : PlatformApi::Classic;
        result = makePlatformDialect(api)->itemResult(doc, s.site.gatewayOrigin());
    }
    endOnError(result);
    // Adding the page size less one before dividing rounds up: with pages of 40, 81 items give 120
    // / 40 = 3 pages, 80 give 2 and 0 give 0. An answer that states no total prints no such line.
    if (result.totalResults) {
        // The list itself goes to standard output; how large the whole result is, beside it.
        const qint64 pages = (*result.totalResults + kItemPageSize - 1) / kItemPageSize;
        ctx.err << QStringLiteral("%1 items in all, %2 pages of %3\n")
                       .arg(*result.totalResults)
                       .arg(pages)
                       .arg(kItemPageSize);
        ctx.err.flush();
    }

    // The batches are joined in the order they came. The items are copied into owned pointers
    // because printRecords takes the form in which the favourites are read.
    std::vector<std::unique_ptr<Item>> records;
    for (const ItemBatch& batch : result.itemBatches)
        for (const Item& item : batch.items)
            records.push_back(std::make_unique<Item>(item));
    printRecords(records, itemColumns(), json ? Format::Json : Format::Text, ctx);
    return 0;
}

int runCategories(QStringList args, CliContext& ctx)
{
    const QString file = takeOption(args, QStringLiteral("--from-file"));
    const bool json = takeFlag(args, QStringLiteral("--json"));
    rejectUnknownOptions(args);
    // One word is allowed, the parent category, so args[1] is the first one too many. Without any,
    // parent is "0", which the fallback below treats as the top level.
    if (args.size() > 1)
        throw TessalyError(QStringLiteral("unexpected argument %1").arg(args[1]));
    const QString parent = args.isEmpty() ? QStringLiteral("0") : args.first();

    CliStore s(ctx.folders);
    const std::shared_ptr<const PlatformDialect> dialect = makePlatformDialect(s.site.platformApi);
    PlatformResult result;
    if (file.isEmpty()) {
        result = ask(dialect, s.site, PlatformClient::RequestKind::Categories,
                     dialect->categoryQuery(s.settings->platformAccount(), parent));
    } else {
        pugi::xml_document doc;
        loadFile(file, doc);
        // Unlike runItems, this reads a saved answer in the site's own dialect. A refusal saved in
        // a file can therefore reach the fallback below just as a fresh one does.
        result = dialect->categoryResult(doc);
    }
    // An account the platform refuses the category query lists the top-level categories the app
    // folder keeps, if it keeps any; deeper levels are the platform's alone.
    if (result.outcome == PlatformResult::Outcome::Refused &&
        result.refusal.kind == PlatformRefusal::Kind::Permission && parent == u"0") {
        // A problem with the kept list is reported but does not end the command. If the list is
        // empty, the outcome stays Refused and endOnError below reports the platform's refusal.
        QString problem;
        QList<Category> fallback = s.settings->fallbackCategories(&problem);
        if (!problem.isEmpty())
            ctx.err << shownText(problem) << "\n";
        if (!fallback.isEmpty()) {
            const QString detail = result.refusal.subMessage.trimmed().isEmpty() ? result.refusal.message.trimmed()
                                                                                 : result.refusal.subMessage.trimmed();
            const QString method =
                result.refusal.method.isEmpty() ? QStringLiteral("the category query") : result.refusal.method;
            ctx.err << shownText(QStringLiteral("the platform refused %1 to this account: %2; listing the top-level "
                                                "categories the app folder keeps")
                                     .arg(method, detail))
                    << "\n";
            ctx.err.flush();
            // Turning the outcome into Rows is what lets the result pass endOnError, so this has
            // to happen before that call. From here on the kept categories are printed exactly
            // like an answer.
            result.outcome = PlatformResult::Outcome::Rows;
            result.categories = std::move(fallback);
        }
    }
    endOnError(result);
    QJsonArray array;
    for (const Category& c : result.categories) {
        // JSON is collected and written once after the loop, since it must be one array; text
        // lines are written as they come, without a heading. An empty list thus prints an empty
        // array or nothing.
        if (json) {
            array.append(QJsonObject{{QStringLiteral("cid"), c.cid},
                                     {QStringLiteral("parent_cid"), c.parentCid},
                                     {QStringLiteral("name"), c.name},
                                     {QStringLiteral("is_parent"), c.isParent}});
        } else {
            ctx.out << tsv(c.cid) << "\t" << tsv(c.name) << "\t" << tsv(c.isParent) << "\n";
        }
    }
    if (json)
        ctx.out << shownJson(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
    return 0;
}

// The text users paste to pass an item on (today's affiliate search), and its link as a QR code
// (either dialect): the item found in a list given as items takes it, or a link given as it is.
int runShare(QStringList args, CliContext& ctx)
{
    const QString id = takeOption(args, QStringLiteral("--item"));
    const QString url = takeOption(args, QStringLiteral("--url"));
    const QString keyword = takeOption(args, QStringLiteral("--keyword"));
    const QString cid = takeOption(args, QStringLiteral("--cid"));
    const int page = takePage(args);
    const QString qrFile = takeOption(args, QStringLiteral("--qr"));
    rejectUnknownOptions(args);
    if (!args.isEmpty())
        throw TessalyError(QStringLiteral("unexpected argument %1").arg(args.first()));
    // True when both are given and when neither is, so exactly one source for the link remains.
    if (id.isEmpty() == url.isEmpty())
        throw TessalyError(QStringLiteral("give either --item ID (with --keyword K or --cid C) or --url URL"));
    // The comparison binds tighter than &&, so this refuses an item given with both lists or with
    // neither. A keyword of blanks counts as absent. With --url the list options are not looked
    // at.
    if (!id.isEmpty() && keyword.trimmed().isEmpty() == cid.isEmpty())
        throw TessalyError(QStringLiteral("--item needs the list it is in: --keyword K or --cid C"));

    CliStore s(ctx.folders);
    const std::shared_ptr<const PlatformDialect> dialect = makePlatformDialect(s.site.platformApi);
    const PlatformAccount account = s.settings->platformAccount();
    // Checked before any request is sent. Past this point, a dialect without share passwords
    // always has a QR file to write, which the early return further down relies on.
    if (dialect->sharePasswordMethod().isEmpty() && qrFile.isEmpty())
        throw TessalyError(QStringLiteral("share passwords need today's affiliate search (an app folder made with "
                                          "--api tbk); --qr FILE.png writes the link's QR code in either"));
    Item item;
    if (!id.isEmpty()) {
        const bool byCid = !cid.isEmpty();
        const PlatformResult list =
            ask(dialect, s.site, PlatformClient::RequestKind::Items,
                dialect->itemQuery(account, byCid ? QueryMode::Category : QueryMode::Keyword,
                                   byCid ? QString() : keyword, byCid ? cid : QStringLiteral("0"), page, {}));
        endOnError(list);
        // Kept in a variable so that both ends of the search and the iterator found refer to the
        // same list, which must still exist when the item is copied out. Only the page asked for
        // is searched, so an item on another page counts as not found.
        const QList<Item> items = list.items();
        const auto found = std::find_if(items.cbegin(), items.cend(), [&id](const Item& i) { return i.id == id; });
        if (found == items.cend())
            throw TessalyError(QStringLiteral("item %1 is not on page %2 of that list").arg(shownText(id)).arg(page));
        item = *found;
    } else {
        // With a bare link every other field keeps its default, so the share text made from this
        // item has no title or price from a list to draw on.
        item.clickUrl = url;
    }
    // Only a link the client would open is passed on.
    QString why;
    const QUrl link = trustedLink(item.clickUrl, s.site.trustedLinkHosts(), &why);
    if (link.isEmpty())
        throw TessalyError(QStringLiteral("%1 is no link to share: %2")
                               .arg(shownText(item.clickUrl), why.isEmpty() ? QStringLiteral("no web address") : why));
    // This one encoded form is used for the QR code, the printed link and the share password
    // request, so all three stand for the same address.
    const QString linkText = link.toString(QUrl::FullyEncoded);

    // The picture is written before the share password is asked for, so it is already in place if
    // that request is then refused or fails.
    if (!qrFile.isEmpty()) {
        const QImage code = qrCodePicture(linkText.toUtf8(), 8);
        if (code.isNull())
            throw TessalyError(QStringLiteral("the link is too long for a QR code"));
        // Whole or not at all: a file that cannot be written leaves what was there.
        QSaveFile file(qrFile);
        if (!file.open(QIODevice::WriteOnly) || !code.save(&file, "PNG") || !file.commit())
            throw TessalyError(QStringLiteral("Cannot write %1: %2").arg(qrFile, file.errorString()));
    }
    if (dialect->sharePasswordMethod().isEmpty()) {
        ctx.out << shownText(linkText) << "\n";
        return 0;
    }
    const PlatformResult password = ask(dialect, s.site, PlatformClient::RequestKind::SharePassword,
                                        dialect->sharePasswordQuery(account, linkText));
    endOnError(password);
    if (password.sharePassword.isEmpty())
        throw TessalyError(QStringLiteral("the platform made no share password of %1").arg(shownText(linkText)));
    // Line breaks are let through because the share text may span several lines; other controls,
    // which could come from the item's title, are shown as escapes.
    ctx.out << shownText(shareText(item, password.sharePassword), u"\n") << "\n";
    return 0;
}

int runFavourites(QStringList args, CliContext& ctx)
{
    const bool json = takeFlag(args, QStringLiteral("--json"));
    const bool csv = takeFlag(args, QStringLiteral("--csv"));
    const bool refresh = takeFlag(args, QStringLiteral("--refresh"));
    rejectUnknownOptions(args);
    if (json && csv)
        throw TessalyError(QStringLiteral("give --json or --csv, not both"));
    CliStore s(ctx.folders);
    std::vector<std::unique_ptr<Item>> rows;
    s.favorites->read([&](std::unique_ptr<Item> r) { rows.push_back(std::move(r)); });
    // A copy, because the refresh adds two columns and the table behind favouriteColumns is shared
    // and must stay as it is.
    std::vector<Column> columns = favouriteColumns();
    if (refresh) {
        // Today's price of each, asked as the window asks it, and the change since it was kept.
        const std::shared_ptr<const PlatformDialect> dialect = makePlatformDialect(s.site.platformApi);
        QStringList ids;
        for (const auto& r : rows)
            ids << r->id;
        // Sorts the ids into those whose price can be asked, grouped into batches of one request
        // each, and those this dialect cannot follow.
        const PriceRequests plan = planPriceRequests(*dialect, ids);
        // Sets the outcome on every row with the id, without stopping at the first, so rows that
        // share an id stay alike. An id that matches no row changes nothing.
        const auto apply = [&rows](const QString& id, Item::PriceCheck check, const QString& price) {
            for (const auto& r : rows)
                if (r->id == id) {
                    r->priceCheck = check;
                    r->currentPrice = price;
                }
        };
        for (const QString& id : plan.cannotFollow)
            apply(id, Item::PriceCheck::CannotFollow, QString());
        // The batches are asked one after another, each waiting for its answer. A refusal or
        // failure in any of them throws before printRecords is reached, so the command prints the
        // whole refreshed list or none of it.
        for (const QStringList& batch : plan.batches) {
            const PlatformResult result = ask(dialect, s.site, PlatformClient::RequestKind::Prices,
                                              dialect->priceQuery(s.settings->platformAccount(), batch));
            endOnError(result);
            readPriceResult(result, batch, apply);
        }
        // Added at the end so the stored columns keep their places for whoever reads the output by
        // position. The functions run only while printing, after apply has filled in the prices.
        columns.push_back({"price_now", [](const Item& r) { return QJsonValue(r.currentPrice); }});
        columns.push_back({"change", [](const Item& r) { return QJsonValue(priceChangeText(r)); }});
    }
    printRecords(rows, columns, json ? Format::Json : csv ? Format::Csv : Format::Text, ctx);
    return 0;
}

// These objects register the commands as they are constructed, before main runs. Nothing refers to
// them by name, so the object file has to be linked into the program itself: from a static library
// the linker could leave it out, and the commands with it.
const CliRegistrar items(
    {QStringLiteral("items"),
     QStringLiteral("items (--keyword K | --cid C) [--page N] [--json | --raw | --raw-bytes] [--from-file ANSWER.xml]"),
     runItems});
const CliRegistrar categories({QStringLiteral("categories"),
                               QStringLiteral("categories [PARENT_CID] [--json] [--from-file ANSWER.xml]"),
                               runCategories});
const CliRegistrar share(
    {QStringLiteral("share"),
     QStringLiteral("share (--item ID (--keyword K | --cid C) [--page N] | --url URL) [--qr FILE.png]"), runShare});
const CliRegistrar favourites({QStringLiteral("favourites"), QStringLiteral("favourites [--refresh] [--json|--csv]"),
                               runFavourites});

} // namespace
