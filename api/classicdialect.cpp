#include "api/classicdialect.h"

#include "api/categoryquery.h"
#include "api/itemquery.h"

QByteArray ClassicDialect::itemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword,
                                     const QString& cid, int page, const ListFilter&) const
{
    // The classic methods sort and narrow nothing on the platform's side.
    return buildClassicItemQuery(account, mode, keyword, cid, page);
}

QByteArray ClassicDialect::categoryQuery(const PlatformAccount& account, const QString& parentCid) const
{
    return buildClassicCategoryQuery(account, parentCid);
}

void ClassicDialect::readItems(const pugi::xml_document& doc, ItemSink& sink, const QString&) const
{
    readClassicItems(doc, sink);
}

void ClassicDialect::readCategories(const pugi::xml_document& doc, const CategorySink& onCategory) const
{
    ::readCategories(doc, onCategory);
}

std::optional<PlatformRefusal> ClassicDialect::readRefusal(const pugi::xml_document& doc) const
{
    return readErrorResponse(doc);
}
