#include "api/categoryquery.h"

#include "api/requestsigner.h"
#include "api/xmltext.h"
#include "store/answertext.h"

#include <cstring>
#include <pugixml.hpp>

QList<QByteArray> buildCategoryQueryParams(const PlatformAccount& account, const QString& parentCid,
                                           const QString& timestamp)
{
    QList<QByteArray> p;
    p << "app_key=" + account.appKey << "&fields=cid,parent_cid,name,is_parent"
      << "&format=xml"
      << "&method=taobao.itemcats.get"
      << "&parent_cid=" + parentCid.toUtf8() << "&sign="
      << "&timestamp=" + timestamp.toUtf8() << "&v=2.0";
    const QByteArray sign = RequestSigner(account).sign(p);
    // Signed as they are, sent encoded.
    for (QByteArray& element : p)
        element = RequestSigner::encodedElement(element);
    p[5] = "&sign=" + sign;
    return p;
}

QByteArray buildClassicCategoryQuery(const PlatformAccount& account, const QString& parentCid)
{
    return RequestSigner(account).requestUrl(buildCategoryQueryParams(account, parentCid, account.timestamp()));
}

void readCategories(const pugi::xml_document& doc, const CategorySink& onCategory)
{
    const pugi::xml_node root = doc.document_element();
    for (pugi::xml_node list = root.first_child(); list; list = list.next_sibling()) {
        if (list.type() != pugi::node_element || std::strcmp(list.name(), "item_cats") != 0)
            continue;
        for (pugi::xml_node cat = list.first_child(); cat; cat = cat.next_sibling()) {
            if (cat.type() != pugi::node_element || std::strcmp(cat.name(), "item_cat") != 0)
                continue;
            auto r = std::make_unique<Category>();
            for (pugi::xml_node f = cat.first_child(); f; f = f.next_sibling()) {
                if (f.type() != pugi::node_element)
                    continue;
                const char* n = f.name();
                if (!std::strcmp(n, "cid"))
                    r->cid = elementText(f);
                else if (!std::strcmp(n, "parent_cid"))
                    r->parentCid = elementText(f);
                else if (!std::strcmp(n, "name"))
                    r->name = shownField(elementText(f), kNameChars);
                else if (!std::strcmp(n, "is_parent"))
                    r->isParent = elementText(f);
            }
            r->loaded = false;
            onCategory(std::move(r));
        }
    }
}

int cidAsInt(const QString& cid)
{
    bool ok = false;
    const int v = cid.toInt(&ok);
    return ok ? v : 0;
}
