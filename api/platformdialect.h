#pragma once
#include "api/dialectcommon.h"
#include "api/platformresult.h"
#include "store/platformaccount.h"
#include "store/sitesettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pugi {
class xml_document;
}

// One dialect of the platform's API: how its item and category queries are built and signed, and how
// its answers are read. A dialect holds no state, so one object serves every thread at once.
class PlatformDialect {
public:
    virtual ~PlatformDialect() = default;

    virtual PlatformApi api() const = 0;

    // The signed address of one page of items: by keyword (as the dialect sends it) or by category.
    // Empty when there is nothing to ask: a keyword the dialect would send empty. Throws
    // TessalyError when the account's secret cannot be decoded.
    // The filter goes where the dialect can send it; a dialect that cannot leaves it out.
    virtual QByteArray itemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword,
                                 const QString& cid, int page, const ListFilter& filter) const = 0;
    // Whether the platform orders and narrows the whole result (the filter reaches it).
    virtual bool filtersOnThePlatform() const { return false; }
    // Whether a keyword list for this keyword would ask for nothing (itemQuery then gives no address).
    virtual bool searchesNothing(const QString& keyword) const
    {
        Q_UNUSED(keyword);
        return false;
    }
    // The signed address of the categories under parentCid ("0": the top level).
    virtual QByteArray categoryQuery(const PlatformAccount& account, const QString& parentCid) const = 0;
    // The methods those queries call, as a refusal names them.
    virtual QString itemMethod() const = 0;
    virtual QString categoryMethod() const = 0;
    // The signed address that turns an affiliate link into the marketplace's share password, which its
    // phone app opens when it is pasted; empty in a dialect whose platform makes none.
    virtual QByteArray sharePasswordQuery(const PlatformAccount& account, const QString& link) const
    {
        Q_UNUSED(account);
        Q_UNUSED(link);
        return {};
    }
    virtual QString sharePasswordMethod() const { return {}; }
    // The size suffix the dialect's item pictures are asked with as thumbnails; its readers put it in
    // their thumbnail requests, and a request made anew from a record (a favourite) takes it from here.
    virtual QString thumbnailSuffix() const = 0;

    // Today's price of kept items: the most ids one request asks for (0: the dialect cannot follow
    // prices), whether an item's id is one the method takes, the signed address asking for the ids,
    // and the method, as a refusal names it.
    virtual int maxPriceIds() const { return 0; }
    virtual bool followsPriceOf(const QString& id) const
    {
        Q_UNUSED(id);
        return false;
    }
    virtual QByteArray priceQuery(const PlatformAccount& account, const QStringList& ids) const
    {
        Q_UNUSED(account);
        Q_UNUSED(ids);
        return {};
    }
    virtual QString priceMethod() const { return {}; }
    // Walks a price answer: one item (id, currentPrice) for every item the platform still lists.
    virtual void readPrices(const pugi::xml_document& doc, ItemSink& sink) const
    {
        Q_UNUSED(doc);
        Q_UNUSED(sink);
    }

    // Walk an answer, handing what they find to the sink in answer order. gatewayOrigin is the
    // gateway the answer came from (scheme://host[:port]): a protocol-relative link to it keeps its
    // scheme, any other goes over https.
    virtual void readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& gatewayOrigin) const = 0;
    virtual void readCategories(const pugi::xml_document& doc, const CategorySink& onCategory) const = 0;
    // The platform's refusal, when the answer is one. An answer that only says nothing was found is
    // none.
    virtual std::optional<PlatformRefusal> readRefusal(const pugi::xml_document& doc) const = 0;

    // An answer read into a result: the refusal (naming the request's method) when it is one, else
    // the rows or nothing found. These
    // throw nothing: an answer that breaks off while it is read is a failed result that keeps the
    // rows read before the break.
    PlatformResult itemResult(const pugi::xml_document& doc, const QString& gatewayOrigin) const;
    PlatformResult categoryResult(const pugi::xml_document& doc) const;
    // A share password answer: the password in sharePassword (Rows), or the refusal.
    PlatformResult sharePasswordResult(const pugi::xml_document& doc) const;
    PlatformResult priceResult(const pugi::xml_document& doc) const;
};

// The dialect the site settings name. A new dialect is one class and one line here.
std::unique_ptr<PlatformDialect> makePlatformDialect(PlatformApi api);
