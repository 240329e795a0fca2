#pragma once
#include "api/dialectcommon.h"
#include "api/platformdialect.h"
#include "store/platformaccount.h"
#include "store/sitesettings.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace pugi {
class xml_document;
}

// Today's affiliate dialect of the platform ("tbk" in site.ini): items from the material search
// taobao.tbk.dg.material.optional.upgrade, categories from taobao.itemcats.get, every request signed
// as its sign_method says.

// The material search, and the shop page of a seller id (the answer names no shop address).
inline constexpr char kMaterialSearchMethod[] = "taobao.tbk.dg.material.optional.upgrade";
inline constexpr char kShopPageAddress[] = "https://store.taobao.com/shop/view_shop.htm?user_number_id=";
// The details of items by the ids the search hands out, today's price among them; its item_id takes
// at most twenty, comma-separated.
inline constexpr char kItemInfoMethod[] = "taobao.tbk.item.info.upgrade.get";
inline constexpr int kMaxItemInfoIds = 20;

// One request's parameters by name, values as the platform reads them (UTF-8, not escaped). A
// std::map keeps the names in byte order, which is the order the signature takes them in.
using PlatformParams = std::map<QByteArray, QByteArray>;

// The signature: the names and values in name order, each name followed by its value, empty values
// and "sign" left out; MD5 of that between two copies of the secret, or HMAC-MD5 or HMAC-SHA256 of it
// keyed with the secret; upper-case hexadecimal.
QByteArray signPlatformParams(const PlatformParams& params, const QByteArray& secret, SignMethod method);

// The request's parameters with the common ones (app_key, format, v, sign_method, timestamp) added
// and signed, timestamp given.
PlatformParams signedTbkParams(const PlatformAccount& account, PlatformParams params, const QString& timestamp);
// The gateway's address followed by the parameters, values percent-encoded; a parameter without a
// value is left out, as it is from the signature.
QByteArray tbkRequestUrl(const PlatformAccount& account, const PlatformParams& params);

// A keyword keeps its inner blanks (the platform reads words); one of only blanks leaves "q" out, and
// buildTbkItemQuery then gives no address. The filter's order and limits go as the platform's sort,
// has_coupon, is_tmall, start_price and end_price.
PlatformParams tbkItemParams(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                             int page, const ListFilter& filter = {});
QByteArray buildTbkItemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                             int page, const ListFilter& filter = {});
QByteArray buildTbkCategoryQuery(const PlatformAccount& account, const QString& parentCid);
// The share password of an affiliate link, which goes as it is (the platform converts only its own
// links, unchanged).
inline constexpr char kSharePasswordMethod[] = "taobao.tbk.tpwd.create";
QByteArray buildTbkSharePasswordQuery(const PlatformAccount& account, const QString& link);

// Whether today's methods take the id: the search's own ids, not the classic dialect's numbers.
bool isTbkItemId(const QString& id);
// Asks for the details of up to kMaxItemInfoIds items (those over it are left out).
QByteArray buildTbkItemInfoQuery(const PlatformAccount& account, const QStringList& ids);
// Walks an item details answer: one record (its id, and in currentPrice what the buyer pays after
// every promotion, else the price before them) for every element under "results". An item the
// platform no longer lists is not among them.
void readTbkPrices(const pugi::xml_document& doc, ItemSink& sink);

// Whether the answer is the material search's.
bool isTbkItemAnswer(const pugi::xml_document& doc);
// Walks a material search answer: every element under "result_list" is an item, its fields in the
// objects item_basic_info, price_promotion_info and publish_info. A protocol-relative link
// ("//host/…") to the gateway the answer came from (gatewayOrigin, scheme://host[:port]) takes the
// gateway's scheme; one to any other host, the marketplace's, goes over https, whatever the gateway
// speaks: an account on a plain-HTTP router still opens its affiliate links securely.
void readTbkItems(const pugi::xml_document& doc, ItemSink& sink, const QString& gatewayOrigin);

// Today's affiliate search as a dialect: its categories read as the classic ones, the same method
// answering the same way. Its refusals: "nothing found" (code 15, sub_code 50001 or sub_msg 无结果)
// is none, flow control (code 7) says how long to wait, code 11 is a missing permission.
class TbkDialect : public PlatformDialect {
public:
    PlatformApi api() const override { return PlatformApi::Tbk; }
    QByteArray itemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                         int page, const ListFilter& filter) const override;
    QByteArray categoryQuery(const PlatformAccount& account, const QString& parentCid) const override;
    bool filtersOnThePlatform() const override { return true; }
    bool searchesNothing(const QString& keyword) const override { return keyword.trimmed().isEmpty(); }
    QString itemMethod() const override { return QString::fromLatin1(kMaterialSearchMethod); }
    QString categoryMethod() const override { return QStringLiteral("taobao.itemcats.get"); }
    QByteArray sharePasswordQuery(const PlatformAccount& account, const QString& link) const override
    {
        return buildTbkSharePasswordQuery(account, link);
    }
    QString sharePasswordMethod() const override { return QString::fromLatin1(kSharePasswordMethod); }
    QString thumbnailSuffix() const override { return QString::fromLatin1(kSquareThumbnailSuffix); }
    int maxPriceIds() const override { return kMaxItemInfoIds; }
    bool followsPriceOf(const QString& id) const override { return isTbkItemId(id); }
    QByteArray priceQuery(const PlatformAccount& account, const QStringList& ids) const override
    {
        return buildTbkItemInfoQuery(account, ids);
    }
    QString priceMethod() const override { return QString::fromLatin1(kItemInfoMethod); }
    void readPrices(const pugi::xml_document& doc, ItemSink& sink) const override { readTbkPrices(doc, sink); }
    void readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& gatewayOrigin) const override;
    void readCategories(const pugi::xml_document& doc, const CategorySink& onCategory) const override;
    std::optional<PlatformRefusal> readRefusal(const pugi::xml_document& doc) const override;
};
