#pragma once
#include "api/platformdialect.h"

// The classic affiliate methods: items from taobao.taobaoke.items.get and categories from
// taobao.itemcats.get, signed with the secret in front of the sorted elements.
class ClassicDialect : public PlatformDialect {
public:
    PlatformApi api() const override { return PlatformApi::Classic; }
    QByteArray itemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword, const QString& cid,
                         int page, const ListFilter& filter) const override;
    QByteArray categoryQuery(const PlatformAccount& account, const QString& parentCid) const override;
    QString itemMethod() const override { return QStringLiteral("taobao.taobaoke.items.get"); }
    QString categoryMethod() const override { return QStringLiteral("taobao.itemcats.get"); }
    QString thumbnailSuffix() const override { return QString::fromLatin1(kClassicThumbnailSuffix); }
    // Its answers hold no protocol-relative links: gatewayOrigin is not needed.
    void readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& gatewayOrigin) const override;
    void readCategories(const pugi::xml_document& doc, const CategorySink& onCategory) const override;
    std::optional<PlatformRefusal> readRefusal(const pugi::xml_document& doc) const override;
};
