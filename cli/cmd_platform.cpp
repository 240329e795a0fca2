// tessaly-cli items, categories, favourites: the records as the program reads them.
#include "api/categoryquery.h"
#include "api/documentloader.h"
#include "api/itemquery.h"
#include "cli/clicommand.h"
#include "cli/clistore.h"
#include "store/errors.h"

#include <QFile>

#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <pugixml.hpp>

namespace {

// Either the answer saved in a file or the platform's answer to the address.
void LoadAnswer(const QString& file, const QByteArray& url, const SiteSettings& site, pugi::xml_document& doc)
{
    if (file.isEmpty()) {
        DocumentLoader(LoaderOptions::FromSite(site)).Load(url, doc);
        return;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw TessalyError(QStringLiteral("Cannot read %1: %2").arg(file, f.errorString()));
    const QByteArray bytes = f.readAll();
    const pugi::xml_parse_result r = doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (!r)
        throw TessalyError(QStringLiteral("%1 is not well-formed XML: %2").arg(file, QString::fromUtf8(r.description())));
}

QString Csv(QString v)
{
    if (v.contains(u',') || v.contains(u'"') || v.contains(u'\n') || v.contains(u'\r'))
        v = u'"' + v.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return v;
}

QString Tsv(QString v)
{
    return v.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
}

struct Column {
    const char* Name;
    std::function<QJsonValue(const Item&)> Value;
};

const std::vector<Column>& ItemColumns()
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
    };
    return columns;
}

const std::vector<Column>& FavouriteColumns()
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
    };
    return columns;
}

QString Text(const QJsonValue& v)
{
    return v.isDouble() ? QString::number(v.toInt()) : v.toString();
}

enum class Format { Text, Json, Csv };

void PrintRecords(const std::vector<std::unique_ptr<Item>>& records, const std::vector<Column>& columns,
                  Format format, CliContext& ctx)
{
    if (format == Format::Json) {
        QJsonArray array;
        for (const auto& r : records) {
            QJsonObject o;
            for (const Column& c : columns)
                o.insert(QString::fromLatin1(c.Name), c.Value(*r));
            array.append(o);
        }
        ctx.Out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
        return;
    }
    const QString sep = format == Format::Csv ? QStringLiteral(",") : QStringLiteral("\t");
    QStringList head;
    for (const Column& c : columns)
        head << QString::fromLatin1(c.Name);
    ctx.Out << head.join(sep) << "\n";
    for (const auto& r : records) {
        QStringList cells;
        for (const Column& c : columns)
            cells << (format == Format::Csv ? Csv(Text(c.Value(*r))) : Tsv(Text(c.Value(*r))));
        ctx.Out << cells.join(sep) << "\n";
    }
}

int RunItems(QStringList args, CliContext& ctx)
{
    const auto given = [&](const QString& name) {
        return std::any_of(args.cbegin(), args.cend(), [&](const QString& a) { return a == name || a.startsWith(name + u'='); });
    };
    const bool byKeyword = given(QStringLiteral("--keyword"));
    const bool byCid = given(QStringLiteral("--cid"));
    const QString keyword = TakeOption(args, QStringLiteral("--keyword"));
    const QString cid = TakeOption(args, QStringLiteral("--cid"));
    const QString pageText = TakeOption(args, QStringLiteral("--page"), QStringLiteral("1"));
    const QString file = TakeOption(args, QStringLiteral("--from-file"));
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    RejectUnknownOptions(args);
    if (!args.isEmpty())
        throw TessalyError(QStringLiteral("unexpected argument %1").arg(args.first()));
    if (file.isEmpty() && byKeyword == byCid)
        throw TessalyError(QStringLiteral("give either --keyword K or --cid C"));
    bool ok = false;
    const int page = pageText.toInt(&ok);
    if (!ok || page < 1 || page > 99)
        throw TessalyError(QStringLiteral("--page must be 1 to 99"));

    CliStore s(ctx.AppDir);
    pugi::xml_document doc;
    QByteArray url;
    if (file.isEmpty())
        url = BuildItemQuery(*s.store, byCid ? QueryCategory : QueryKeyword, byCid ? QString() : keyword,
                             byCid ? cid : QStringLiteral("0"), page);
    LoadAnswer(file, url, s.Site, doc);

    struct Sink : ItemSink {
        std::vector<std::unique_ptr<Item>> Records;
        void BeginList() override {}
        void AddNode(const QString&) override {}
        void AddItem(std::unique_ptr<Item> r, ThumbnailRequest) override { Records.push_back(std::move(r)); }
        void EndList() override {}
    } sink;
    ReadItems(doc, sink);
    PrintRecords(sink.Records, ItemColumns(), json ? Format::Json : Format::Text, ctx);
    return 0;
}

int RunCategories(QStringList args, CliContext& ctx)
{
    const QString file = TakeOption(args, QStringLiteral("--from-file"));
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    RejectUnknownOptions(args);
    if (args.size() > 1)
        throw TessalyError(QStringLiteral("unexpected argument %1").arg(args[1]));
    const QString parent = args.isEmpty() ? QStringLiteral("0") : args.first();

    CliStore s(ctx.AppDir);
    pugi::xml_document doc;
    LoadAnswer(file, file.isEmpty() ? BuildCategoryQuery(*s.store, parent) : QByteArray(), s.Site, doc);
    QJsonArray array;
    ReadCategories(doc, [&](std::unique_ptr<Category> c) {
        if (json) {
            array.append(QJsonObject{{QStringLiteral("cid"), c->cid},
                                     {QStringLiteral("parent_cid"), c->parentCid},
                                     {QStringLiteral("name"), c->name},
                                     {QStringLiteral("is_parent"), c->isParent}});
        } else {
            ctx.Out << Tsv(c->cid) << "\t" << Tsv(c->name) << "\t" << Tsv(c->isParent) << "\n";
        }
    });
    if (json)
        ctx.Out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    return 0;
}

int RunFavourites(QStringList args, CliContext& ctx)
{
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    const bool csv = TakeFlag(args, QStringLiteral("--csv"));
    RejectUnknownOptions(args);
    if (json && csv)
        throw TessalyError(QStringLiteral("give --json or --csv, not both"));
    CliStore s(ctx.AppDir);
    std::vector<std::unique_ptr<Item>> rows;
    s.store->ReadFavorites([&](std::unique_ptr<Item> r) { rows.push_back(std::move(r)); });
    PrintRecords(rows, FavouriteColumns(), json ? Format::Json : csv ? Format::Csv : Format::Text, ctx);
    return 0;
}

const CliRegistrar items({QStringLiteral("items"),
                           QStringLiteral("items (--keyword K | --cid C) [--page N] [--json] [--from-file ANSWER.xml]"),
                           RunItems});
const CliRegistrar categories({QStringLiteral("categories"),
                                QStringLiteral("categories [PARENT_CID] [--json] [--from-file ANSWER.xml]"), RunCategories});
const CliRegistrar favourites({QStringLiteral("favourites"), QStringLiteral("favourites [--json|--csv]"), RunFavourites});

} // namespace
