#include "api/itemquery.h"

#include "api/requestsigner.h"
#include "api/xmltext.h"
#include "store/answertext.h"
#include "store/numbers.h"

#include <cstring>
#include <pugixml.hpp>

QList<QByteArray> buildItemQueryParams(const PlatformAccount& account, QueryMode mode, const QString& keyword,
                                       const QString& cid, int page, const QString& timestamp)
{
    QString k = keyword;
    k.remove(u' ');
    // Texts go to the platform as UTF-8 straight from Unicode, so nothing is lost to a code page.
    const QByteArray keywordUtf8 = k.toUtf8();
    const QByteArray& appKey = account.appKey;
    const QByteArray& nick = account.nick;

    QList<QByteArray> p;
    p << "app_key=" + appKey << "&end_commissionRate=9500"
      << "&end_credit=5goldencrown"
      << "&end_price=500000"
      << "&fields=num_iid,title,nick,pic_url,price,click_url,commission,commission_rate,commission_num,"
         "commission_volume,shop_click_url,seller_credit_score,item_location,volume"
      << "&format=xml"
      << (mode == QueryMode::Keyword ? QByteArray("&keyword=") + keywordUtf8 : QByteArray("&cid=") + cid.toUtf8())
      << "&method=taobao.taobaoke.items.get"
      << "&nick=" + nick << "&page_no=" + QByteArray::number(page) << "&page_size=" + QByteArray::number(kItemPageSize)
      << "&sign="
      << "&sort=credit_desc"
      << "&start_commissionNum=5"
      << "&start_commissionRate=1000"
      << "&start_credit=1heart"
      << "&start_price=1"
      << "&timestamp=" + timestamp.toUtf8() << "&v=2.0";
    const QByteArray sign = RequestSigner(account).sign(p);
    // Signed as they are, sent encoded.
    for (QByteArray& element : p)
        element = RequestSigner::encodedElement(element);
    if (mode == QueryMode::Keyword)
        p[6] = "&keyword=" + RequestSigner::urlEncode(keywordUtf8);
    p[11] = "&sign=" + sign;
    return p;
}

QByteArray buildClassicItemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword,
                                 const QString& cid, int page)
{
    return RequestSigner(account).requestUrl(
        buildItemQueryParams(account, mode, keyword, cid, page, account.timestamp()));
}

namespace {

enum class ItemField {
    Other,
    ClickUrl,
    Commission,
    Location,
    Nick,
    NumIid,
    Price,
    PicUrl,
    Credit,
    ShopClick,
    Title,
    Volume
};

// The fields the reader keeps; the platform sends a few more (commission_rate and the like).
ItemField fieldOf(const char* n)
{
    switch (n[0]) {
    case 'c':
        return !std::strcmp(n, "click_url")    ? ItemField::ClickUrl
               : !std::strcmp(n, "commission") ? ItemField::Commission
                                               : ItemField::Other;
    case 'i':
        return !std::strcmp(n, "item_location") ? ItemField::Location : ItemField::Other;
    case 'n':
        return !std::strcmp(n, "nick")      ? ItemField::Nick
               : !std::strcmp(n, "num_iid") ? ItemField::NumIid
                                            : ItemField::Other;
    case 'p':
        return !std::strcmp(n, "price")     ? ItemField::Price
               : !std::strcmp(n, "pic_url") ? ItemField::PicUrl
                                            : ItemField::Other;
    case 's':
        return !std::strcmp(n, "seller_credit_score") ? ItemField::Credit
               : !std::strcmp(n, "shop_click_url")    ? ItemField::ShopClick
                                                      : ItemField::Other;
    case 't':
        return !std::strcmp(n, "title") ? ItemField::Title : ItemField::Other;
    case 'v':
        return !std::strcmp(n, "volume") ? ItemField::Volume : ItemField::Other;
    default:
        return ItemField::Other;
    }
}

// A link of the answer: none when it is longer than any real one.
QString linkText(const QString& text)
{
    return text.size() > kLinkChars ? QStringLiteral("") : text;
}

} // namespace

void readClassicItems(const pugi::xml_document& doc, ItemSink& sink)
{
    const pugi::xml_node root = doc.document_element();
    // One page is one page: an answer holding more items than were asked for gets no more rows (and
    // no more pictures fetched) than a full page.
    int rows = 0;
    for (pugi::xml_node list = root.first_child(); list && rows < kItemPageSize; list = list.next_sibling()) {
        if (list.type() != pugi::node_element || std::strcmp(list.name(), "taobaoke_items") != 0)
            continue;
        sink.beginList();
        for (pugi::xml_node item = list.first_child(); item && rows < kItemPageSize; item = item.next_sibling()) {
            if (item.type() != pugi::node_element || std::strcmp(item.name(), "taobaoke_item") != 0)
                continue;
            ++rows;
            auto r = std::make_unique<Item>();
            ThumbnailRequest request;
            for (pugi::xml_node f = item.first_child(); f; f = f.next_sibling()) {
                if (f.type() != pugi::node_element)
                    continue;
                switch (fieldOf(f.name())) {
                case ItemField::ClickUrl:
                    r->clickUrl = linkText(elementText(f));
                    break;
                case ItemField::Commission:
                    r->commission = readAmount(elementText(f)).value_or(0.0);
                    r->cashBack = cashBackOf(r->commission);
                    break;
                case ItemField::Location:
                    r->location = shownField(elementText(f), kLocationChars);
                    break;
                case ItemField::Nick:
                    r->sellerNick = shownField(elementText(f), kNameChars);
                    break;
                case ItemField::NumIid: {
                    QString text = elementText(f);
                    if (text.size() > kIdChars)
                        text.clear(); // no real id is that long
                    r->id = text;
                    request.id = text;
                    sink.addNode(text);
                    break;
                }
                case ItemField::Price:
                    r->price = priceText(elementText(f));
                    break;
                case ItemField::PicUrl: {
                    const QString text = linkText(elementText(f));
                    r->pictureUrl = text;
                    request.pictureUrl = text;
                    break;
                }
                case ItemField::Credit:
                    r->credit = integerOrZero(elementText(f));
                    break;
                case ItemField::ShopClick:
                    r->shopClickUrl = linkText(elementText(f));
                    break;
                case ItemField::Title:
                    r->title = shownField(cleanTitle(elementText(f)), kTitleChars);
                    break;
                case ItemField::Volume:
                    r->volume = integerOrZero(elementText(f));
                    break;
                case ItemField::Other:
                    break;
                }
            }
            sink.addItem(std::move(r), std::move(request));
        }
        sink.endList();
    }
}
