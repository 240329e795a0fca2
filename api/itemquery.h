#pragma once
#include "store/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class Settings;
namespace pugi {
class xml_document;
}

enum class QueryMode { Keyword = 0, Category = 1 };

// The items of one page: what every item query of both dialects asks for, and all that a reader takes
// from one answer. Rows beyond it are ignored, with their pictures.
constexpr int kItemPageSize = 40;

// The 19 elements of the classic item query, signed, in address order. Throws TessalyError when a stored
// setting cannot be decoded. timestamp is "yyyy-MM-dd hh:mm:ss" in the platform's time zone.
QList<QByteArray> buildItemQueryParams(const Settings& settings, QueryMode mode, const QString& keyword,
                                       const QString& cid, int page, const QString& timestamp);
// The item query's address in the dialect the site settings name.
QByteArray buildItemQuery(const Settings& settings, QueryMode mode, const QString& keyword, const QString& cid,
                          int page);

// Receives what the item reader finds, in answer order.
class ItemSink {
public:
    virtual ~ItemSink() = default;
    // A "taobaoke_items" element starts: one worker for its pictures.
    virtual void beginList() = 0;
    // "num_iid" was read: the row for that id is added at once.
    virtual void addNode(const QString& id) = 0;
    // The item element is done: its record and its thumbnail request.
    virtual void addItem(std::unique_ptr<Item> record, ThumbnailRequest request) = 0;
    // The "taobaoke_items" element is done: start its worker.
    virtual void endList() = 0;
};

// Walks an item answer: of taobao.taobaoke.items.get, or of today's material search (see
// tbkdialect.h), whose protocol-relative links take linkScheme. At most kItemPageSize items are read;
// the rest of the answer is left alone.
void readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& linkScheme = QStringLiteral("https"));

// Cash-back from the commission: divided by 3.57, rounded to cents with ties to even; 0 when that does
// not give a finite number.
double cashBackOf(double commission);
// The title without the search-highlight markup and escaped ampersands.
QString cleanTitle(QString title);
