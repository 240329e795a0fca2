#include "api/tbkdialect.h"

#include "api/categoryquery.h"
#include "api/xmltext.h"
#include "store/numbers.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <cmath>
#include <pugixml.hpp>
#include <string_view>

namespace {

QString resolveLink(const QString& link, const QString& scheme)
{
    if (link.startsWith(QStringLiteral("//")))
        return scheme + u':' + link;
    return link;
}

} // namespace

QByteArray signPlatformParams(const PlatformParams& params, const QByteArray& secret, SignMethod method)
{
    QByteArray text;
    for (const auto& [name, value] : params)
        if (!value.isEmpty() && name != "sign")
            text += name + value;
    if (method == SignMethod::HmacSha256)
        return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Sha256).toHex().toUpper();
    return QCryptographicHash::hash(QByteArray(secret + text + secret), QCryptographicHash::Md5).toHex().toUpper();
}

PlatformParams signedTbkParams(const PlatformAccount& account, PlatformParams params, const QString& timestamp)
{
    params["app_key"] = account.appKey;
    params["format"] = "xml";
    params["v"] = "2.0";
    params["sign_method"] = signMethodName(account.signMethod).toUtf8();
    params["timestamp"] = timestamp.toUtf8();
    params.erase("sign");
    // The secret is decoded anew for every signature and kept nowhere.
    params["sign"] = signPlatformParams(params, account.secret(), account.signMethod);
    return params;
}

QByteArray tbkRequestUrl(const PlatformAccount& account, const PlatformParams& params)
{
    QByteArray url = account.baseUrl;
    bool first = true;
    for (const auto& [name, value] : params) {
        if (!first)
            url += '&';
        first = false;
        url += name + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    }
    return url;
}

PlatformParams tbkItemParams(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                             int page)
{
    PlatformParams params;
    params["method"] = "taobao.tbk.dg.material.optional";
    params["adzone_id"] = account.adzoneId;
    params["page_no"] = QByteArray::number(page);
    params["page_size"] = QByteArray::number(kItemPageSize);
    if (mode == QueryMode::Keyword) {
        QString q = keyword;
        q.remove(u' '); // as the classic query sends it
        params["q"] = q.toUtf8();
    } else {
        params["cat"] = cid.toUtf8();
    }
    return params;
}

QByteArray buildTbkItemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                             int page)
{
    return tbkRequestUrl(
        account, signedTbkParams(account, tbkItemParams(account, mode, keyword, cid, page), account.timestamp()));
}

QByteArray buildTbkCategoryQuery(const PlatformAccount& account, const QString& parentCid)
{
    PlatformParams params;
    params["method"] = "taobao.itemcats.get";
    params["fields"] = "cid,parent_cid,name,is_parent";
    params["parent_cid"] = parentCid.toUtf8();
    return tbkRequestUrl(account, signedTbkParams(account, params, account.timestamp()));
}

bool isTbkItemAnswer(const pugi::xml_document& doc)
{
    const std::string_view root = doc.document_element().name();
    return root == "tbk_dg_material_optional_response" || root == "tbk_dg_material_optional_upgrade_response";
}

void readTbkItems(const pugi::xml_document& doc, ItemSink& sink, const QString& linkScheme)
{
    const pugi::xml_node results = doc.document_element().child("result_list");
    if (!results)
        return; // nothing found: no list, as with the classic answer
    sink.beginList();
    // Every element of the list is one item: "map_data" in the answers seen, a longer name in one SDK's
    // model of the XML answer, so the name is not checked. No more rows than a page are read.
    int rows = 0;
    for (pugi::xml_node data = results.first_child(); data && rows < kItemPageSize; data = data.next_sibling()) {
        if (data.type() != pugi::node_element)
            continue;
        const auto text = [&data](const char* name) { return elementText(data.child(name)); };
        auto r = std::make_unique<Item>();
        r->id = text("item_id").trimmed();
        r->title = cleanTitle(text("title"));
        r->pictureUrl = resolveLink(text("pict_url").trimmed(), linkScheme);
        r->price = text("zk_final_price").trimmed();
        const QString shop = text("shop_title").trimmed();
        r->sellerNick = shop.isEmpty() ? text("nick").trimmed() : shop;
        r->volume = integerOrZero(text("volume"));
        r->location = text("provcity").trimmed();
        // The rate comes in hundredths of a percent ("1550" is 15.5 %); the commission in cents.
        const double commission = decimalOrZero(r->price) * decimalOrZero(text("commission_rate")) / 10000.0;
        r->commission = finiteOrZero(std::round(commission * 100.0) / 100.0);
        r->cashBack = cashBackOf(r->commission);
        const QString couponLink = text("coupon_share_url").trimmed();
        r->couponInfo = couponLink.isEmpty() ? QString() : text("coupon_info").trimmed();
        r->clickUrl = resolveLink(couponLink.isEmpty() ? text("url").trimmed() : couponLink, linkScheme);
        r->tmall = text("user_type").trimmed() == u"1";
        if (r->id.isEmpty())
            continue; // no row can show an item without its id
        ++rows;
        ThumbnailRequest request{r->id, r->pictureUrl};
        sink.addNode(r->id);
        sink.addItem(std::move(r), std::move(request));
    }
    sink.endList();
}

QByteArray TbkDialect::itemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword,
                                 const QString& cid, int page) const
{
    return buildTbkItemQuery(account, mode, keyword, cid, page);
}

QByteArray TbkDialect::categoryQuery(const PlatformAccount& account, const QString& parentCid) const
{
    return buildTbkCategoryQuery(account, parentCid);
}

void TbkDialect::readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& linkScheme) const
{
    readTbkItems(doc, sink, linkScheme);
}

void TbkDialect::readCategories(const pugi::xml_document& doc, const CategorySink& onCategory) const
{
    ::readCategories(doc, onCategory);
}

std::optional<PlatformRefusal> TbkDialect::readRefusal(const pugi::xml_document& doc) const
{
    return readErrorResponse(doc);
}
