#include "api/tbkdialect.h"

#include "api/categoryquery.h"
#include "api/xmltext.h"
#include "store/answertext.h"
#include "store/numbers.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <pugixml.hpp>
#include <string_view>

namespace {

QString resolveLink(const QString& link, const QString& gatewayOrigin)
{
    if (!link.startsWith(QStringLiteral("//")))
        return link;
    const QUrl gateway(gatewayOrigin);
    const QUrl target(gateway.scheme() + u':' + link);
    const int usualPort = gateway.scheme() == u"https" ? 443 : 80;
    const bool toGateway = !gateway.host().isEmpty() &&
                           target.host().compare(gateway.host(), Qt::CaseInsensitive) == 0 &&
                           target.port(usualPort) == gateway.port(usualPort);
    return (toGateway ? gateway.scheme() : QStringLiteral("https")) + u':' + link;
}

} // namespace

QByteArray signPlatformParams(const PlatformParams& params, const QByteArray& secret, SignMethod method)
{
    QByteArray text;
    for (const auto& [name, value] : params)
        if (!value.isEmpty() && name != "sign")
            text += name + value;
    switch (method) {
    case SignMethod::HmacMd5:
        return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Md5).toHex().toUpper();
    case SignMethod::HmacSha256:
        return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Sha256).toHex().toUpper();
    case SignMethod::Md5:
        break;
    }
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
        // What has no value is not signed, and the platform is not sent it either.
        if (value.isEmpty())
            continue;
        if (!first)
            url += '&';
        first = false;
        url += name + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    }
    return url;
}

PlatformParams tbkItemParams(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                             int page, const ListFilter& filter)
{
    PlatformParams params;
    params["method"] = kMaterialSearchMethod;
    params["adzone_id"] = account.adzoneId;
    params["page_no"] = QByteArray::number(page);
    params["page_size"] = QByteArray::number(kItemPageSize);
    if (mode == QueryMode::Keyword) {
        // The platform reads words: the blanks between them stay, those around them go.
        if (const QString q = keyword.trimmed(); !q.isEmpty())
            params["q"] = q.toUtf8();
    } else {
        params["cat"] = cid.toUtf8();
    }
    switch (filter.sort) {
    case ListFilter::Sort::Relevance:
        break;
    case ListFilter::Sort::PriceAscending:
        params["sort"] = "final_promotion_price_asc";
        break;
    case ListFilter::Sort::PriceDescending:
        params["sort"] = "final_promotion_price_des";
        break;
    case ListFilter::Sort::SalesDescending:
        params["sort"] = "total_sales_des";
        break;
    case ListFilter::Sort::CommissionDescending:
        params["sort"] = "tk_rate_des";
        break;
    }
    if (filter.couponOnly)
        params["has_coupon"] = "true";
    if (filter.tmallOnly)
        params["is_tmall"] = "true";
    if (filter.minPrice)
        params["start_price"] = QByteArray::number(*filter.minPrice);
    if (filter.maxPrice)
        params["end_price"] = QByteArray::number(*filter.maxPrice);
    return params;
}

QByteArray buildTbkItemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                             int page, const ListFilter& filter)
{
    PlatformParams params = tbkItemParams(account, mode, keyword, cid, page, filter);
    if (mode == QueryMode::Keyword && params.find("q") == params.end())
        return {}; // a keyword of only blanks asks for nothing
    return tbkRequestUrl(account, signedTbkParams(account, std::move(params), account.timestamp()));
}

QByteArray buildTbkCategoryQuery(const PlatformAccount& account, const QString& parentCid)
{
    PlatformParams params;
    params["method"] = "taobao.itemcats.get";
    params["fields"] = "cid,parent_cid,name,is_parent";
    params["parent_cid"] = parentCid.toUtf8();
    return tbkRequestUrl(account, signedTbkParams(account, params, account.timestamp()));
}

QByteArray buildTbkSharePasswordQuery(const PlatformAccount& account, const QString& link)
{
    PlatformParams params;
    params["method"] = kSharePasswordMethod;
    params["url"] = link.toUtf8();
    return tbkRequestUrl(account, signedTbkParams(account, params, account.timestamp()));
}

bool isTbkItemId(const QString& id)
{
    // The search hands out letters, digits, '-' and '_'; an id of digits alone is a classic one.
    const auto allowed = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' ||
               c == u'_';
    };
    return !id.isEmpty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), allowed) &&
           !std::all_of(id.begin(), id.end(), [](QChar c) { return c.isDigit(); });
}

QByteArray buildTbkItemInfoQuery(const PlatformAccount& account, const QStringList& ids)
{
    PlatformParams params;
    params["method"] = kItemInfoMethod;
    params["item_id"] = ids.mid(0, kMaxItemInfoIds).join(u',').toUtf8();
    return tbkRequestUrl(account, signedTbkParams(account, std::move(params), account.timestamp()));
}

void readTbkPrices(const pugi::xml_document& doc, ItemSink& sink)
{
    const pugi::xml_node results = doc.document_element().child("results");
    if (!results)
        return; // none of the items is listed any more
    sink.beginList();
    int rows = 0;
    for (pugi::xml_node data = results.first_child(); data && rows < kMaxItemInfoIds; data = data.next_sibling()) {
        if (data.type() != pugi::node_element)
            continue;
        const pugi::xml_node prices = data.child("price_promotion_info");
        auto r = std::make_unique<Item>();
        // The id asked with comes back as input_item_iid; item_id may be the item's newer id.
        r->id = elementText(data.child("input_item_iid")).trimmed();
        if (r->id.isEmpty())
            r->id = elementText(data.child("item_id")).trimmed();
        const QString paid = elementText(prices.child("final_promotion_price")).trimmed();
        const QString beforePromotions = elementText(prices.child("zk_final_price")).trimmed();
        bool number = false;
        readDecimal(paid.isEmpty() ? beforePromotions : paid, &number);
        if (r->id.isEmpty() || !number)
            continue; // an item without an id or a price tells nothing about a favourite
        r->currentPrice = paid.isEmpty() ? beforePromotions : paid;
        r->priceCheck = Item::PriceCheck::Listed;
        ++rows;
        const QString id = r->id;
        sink.addNode(id);
        sink.addItem(std::move(r), ThumbnailRequest{id, QString(), QString()});
    }
    sink.endList();
}

bool isTbkItemAnswer(const pugi::xml_document& doc)
{
    return std::string_view(doc.document_element().name()) == "tbk_dg_material_optional_upgrade_response";
}

namespace {

// A money amount as the row shows it: at most two decimals, none when they are zeros ("19", "8.5").
QString yuanText(double yuan)
{
    QString text = QString::number(std::round(yuan * 100.0) / 100.0, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

// The coupons among the promotions that make up the price the buyer pays: the entries whose title
// names a coupon ("商品券"), their texts joined and their amounts added up. Other promotions (a
// discount, a cross-shop reduction) are no coupon. Only the first entries of the path are looked at
// and only the first few coupons told: a real path holds two or three entries. A coupon worth more
// than the price it is taken from is no amount.
void readCoupons(const pugi::xml_node& paths, double price, Item& item)
{
    QStringList texts;
    double amount = 0;
    bool any = false;
    int looked = 0;
    for (pugi::xml_node entry = paths.first_child();
         entry && looked < kPromotionEntries && texts.size() < kCouponEntries; entry = entry.next_sibling()) {
        if (entry.type() != pugi::node_element)
            continue;
        ++looked;
        const QString title = shownField(elementText(entry.child("promotion_title")).trimmed(), kCouponTextChars);
        if (!title.contains(u'券'))
            continue;
        any = true;
        const QString desc = shownField(elementText(entry.child("promotion_desc")).trimmed(), kCouponTextChars);
        texts << (desc.isEmpty() ? title : desc);
        amount += readAmount(elementText(entry.child("promotion_fee"))).value_or(0.0);
    }
    if (!any)
        return;
    item.couponInfo = texts.join(u' ');
    item.couponAmount = amount > 0 && amount <= price ? yuanText(amount) : QString();
}

// A link of the answer: none when it is longer than any real one.
QString linkText(const QString& text, const QString& gatewayOrigin)
{
    return text.size() > kLinkChars ? QString() : resolveLink(text, gatewayOrigin);
}

} // namespace

void readTbkItems(const pugi::xml_document& doc, ItemSink& sink, const QString& gatewayOrigin)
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
        const pugi::xml_node basic = data.child("item_basic_info");
        const pugi::xml_node prices = data.child("price_promotion_info");
        const pugi::xml_node publish = data.child("publish_info");
        const auto text = [](const pugi::xml_node& object, const char* name) {
            return elementText(object.child(name)).trimmed();
        };
        auto r = std::make_unique<Item>();
        r->id = text(data, "item_id");
        if (r->id.size() > kIdChars)
            continue; // no real id is that long
        r->title = shownField(cleanTitle(elementText(basic.child("title"))), kTitleChars);
        r->pictureUrl = linkText(text(basic, "pict_url"), gatewayOrigin);
        r->sellerNick = shownField(text(basic, "shop_title"), kNameChars);
        r->volume = integerOrZero(text(basic, "volume"));
        r->location = shownField(text(basic, "provcity"), kLocationChars);
        r->tmall = text(basic, "user_type") == u"1";
        if (const QString seller = text(basic, "seller_id");
            !seller.isEmpty() && seller.size() <= 20 &&
            std::all_of(seller.begin(), seller.end(), [](QChar c) { return c.isDigit(); }))
            r->shopClickUrl = QString::fromLatin1(kShopPageAddress) + seller;

        // The price is what the buyer pays after every promotion (zk_final_price, the selling price,
        // where the answer gives no final price). The price struck through beside it is the list price
        // (reserve_price) where that is above the price paid, else the selling price where that is
        // above it, else none.
        const std::optional<double> reserve = readAmount(text(prices, "reserve_price"));
        const std::optional<double> selling = readAmount(text(prices, "zk_final_price"));
        const std::optional<double> promoted = readAmount(text(prices, "final_promotion_price"));
        const std::optional<double> paid = promoted ? promoted : selling;
        r->price = priceText(text(prices, promoted ? "final_promotion_price" : "zk_final_price"));
        if (paid && reserve && *reserve > *paid)
            r->priceBeforePromotions = priceText(text(prices, "reserve_price"));
        else if (paid && selling && *selling > *paid)
            r->priceBeforePromotions = priceText(text(prices, "zk_final_price"));
        readCoupons(prices.child("final_promotion_path_list"), selling.value_or(paid.value_or(0.0)), *r);

        // What the affiliate earns: the commission and the subsidy in yuan where the answer gives
        // them (income_info), else the paid price times the income rate, a percentage ("15.50" is
        // 15.5 %) that holds both; rounded to cents. Nothing is worked out from a missing number.
        const pugi::xml_node income = publish.child("income_info");
        const std::optional<double> commissionAmount = readAmount(text(income, "commission_amount"));
        const std::optional<double> subsidyAmount = readAmount(text(income, "subsidy_amount"));
        const std::optional<double> rate = readAmount(text(publish, "income_rate"), kMaxRatePercent);
        double commission = 0;
        if (commissionAmount || subsidyAmount)
            commission = commissionAmount.value_or(0.0) + subsidyAmount.value_or(0.0);
        else if (paid && rate)
            commission = *paid * *rate / 100.0;
        r->commission = std::round(commission * 100.0) / 100.0;
        r->cashBack = cashBackOf(r->commission);

        const QString couponLink = text(publish, "coupon_share_url");
        const bool viaCoupon = !r->couponInfo.isEmpty() && !couponLink.isEmpty();
        r->clickUrl = linkText(viaCoupon ? couponLink : text(publish, "click_url"), gatewayOrigin);
        if (r->id.isEmpty())
            continue; // no row can show an item without its id
        ++rows;
        ThumbnailRequest request{r->id, r->pictureUrl, QString::fromLatin1(kSquareThumbnailSuffix)};
        sink.addNode(r->id);
        sink.addItem(std::move(r), std::move(request));
    }
    sink.endList();
}

QByteArray TbkDialect::itemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword,
                                 const QString& cid, int page, const ListFilter& filter) const
{
    return buildTbkItemQuery(account, mode, keyword, cid, page, filter);
}

QByteArray TbkDialect::categoryQuery(const PlatformAccount& account, const QString& parentCid) const
{
    return buildTbkCategoryQuery(account, parentCid);
}

void TbkDialect::readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& gatewayOrigin) const
{
    readTbkItems(doc, sink, gatewayOrigin);
}

void TbkDialect::readCategories(const pugi::xml_document& doc, const CategorySink& onCategory) const
{
    ::readCategories(doc, onCategory);
}

std::optional<PlatformRefusal> TbkDialect::readRefusal(const pugi::xml_document& doc) const
{
    std::optional<PlatformRefusal> refusal = readErrorResponse(doc);
    if (!refusal)
        return refusal;
    const QString code = refusal->code.trimmed();
    const QString subCode = refusal->subCode.trimmed();
    // The platform says "nothing found" as an error; some of these answers carry only the sub_msg.
    if ((code == u"15" && subCode == u"50001") || refusal->subMessage.contains(QStringLiteral("无结果")))
        return std::nullopt;
    if (refusal->kind == PlatformRefusal::Kind::FlowControl)
        return refusal;
    if (code == u"11" || subCode == u"isv.permission-api-package-limit") {
        refusal->kind = PlatformRefusal::Kind::Permission;
    }
    return refusal;
}
