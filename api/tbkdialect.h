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
// taobao.tbk.dg.material.optional, categories from taobao.itemcats.get, every request signed as its
// sign_method says.

// One request's parameters by name, values as the platform reads them (UTF-8, not escaped). A
// std::map keeps the names in byte order, which is the order the signature takes them in.
using PlatformParams = std::map<QByteArray, QByteArray>;

// The signature: the names and values in name order, each name followed by its value, empty values
// and "sign" left out; MD5 of that between two copies of the secret, or HMAC-SHA256 of it keyed with
// the secret; upper-case hexadecimal.
QByteArray signPlatformParams(const PlatformParams& params, const QByteArray& secret, SignMethod method);

// The request's parameters with the common ones (app_key, format, v, sign_method, timestamp) added
// and signed, timestamp given.
PlatformParams signedTbkParams(const PlatformAccount& account, PlatformParams params, const QString& timestamp);
// The gateway's address followed by the parameters, values percent-encoded.
QByteArray tbkRequestUrl(const PlatformAccount& account, const PlatformParams& params);

PlatformParams tbkItemParams(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                             int page);
QByteArray buildTbkItemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                             int page);
QByteArray buildTbkCategoryQuery(const PlatformAccount& account, const QString& parentCid);

// Whether the answer is the material search's.
bool isTbkItemAnswer(const pugi::xml_document& doc);
// Walks a material search answer: every element under "result_list" is an item. Protocol-relative
// links ("//host/…") take linkScheme, the scheme of the gateway the answer came from, as a browser
// resolves them against its page.
void readTbkItems(const pugi::xml_document& doc, ItemSink& sink, const QString& linkScheme);

// Today's affiliate search as a dialect: its categories read as the classic ones, the same method
// answering the same way.
class TbkDialect : public PlatformDialect {
public:
    PlatformApi api() const override { return PlatformApi::Tbk; }
    QByteArray itemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                         int page) const override;
    QByteArray categoryQuery(const PlatformAccount& account, const QString& parentCid) const override;
    void readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& linkScheme) const override;
    void readCategories(const pugi::xml_document& doc, const CategorySink& onCategory) const override;
    std::optional<PlatformRefusal> readRefusal(const pugi::xml_document& doc) const override;
};
