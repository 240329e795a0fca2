#pragma once
#include "api/platformresult.h"
#include "store/records.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pugi {
class xml_document;
}

// What the dialects of the platform share: the kinds of item query, what a reader hands on, the
// numbers and texts both read the same way, and the refusal both answer with.

enum class QueryMode { Keyword = 0, Category = 1 };

// How a list is ordered and narrowed where the platform can do it for the whole result (today's
// affiliate search); the classic methods know none of it, and the client orders the rows on screen.
// Prices are whole yuan.
struct ListFilter {
    enum class Sort { Relevance, PriceAscending, PriceDescending, SalesDescending, CommissionDescending };
    Sort sort = Sort::Relevance;
    bool couponOnly = false;
    bool tmallOnly = false;
    std::optional<int> minPrice;
    std::optional<int> maxPrice;
    bool operator==(const ListFilter&) const = default;
};

// The items of one page: what every item query of both dialects asks for, and all that a reader takes
// from one answer. Rows beyond it are ignored, with their pictures.
constexpr int kItemPageSize = 40;

// Receives what an item reader finds, in answer order.
class ItemSink {
public:
    virtual ~ItemSink() = default;
    // A list of items starts: one worker for its pictures.
    virtual void beginList() = 0;
    // An item's id was read: the row for that id is added at once.
    virtual void addNode(const QString& id) = 0;
    // The item is done: its record and its thumbnail request.
    virtual void addItem(std::unique_ptr<Item> record, ThumbnailRequest request) = 0;
    // The list is done: start its worker.
    virtual void endList() = 0;
};

// Receives each category a category reader finds, in answer order.
using CategorySink = std::function<void(std::unique_ptr<Category>)>;

// Cash-back from the commission: divided by 3.57, rounded to cents with ties to even; 0 when that does
// not give a finite number.
double cashBackOf(double commission);
// The title without the search-highlight markup and escaped ampersands.
QString cleanTitle(QString title);

// An "error_response" answer's code and texts; nothing for any other answer. Code 7 is the platform's
// flow control, with the wait its sub_msg asks for.
std::optional<PlatformRefusal> readErrorResponse(const pugi::xml_document& doc);
// The seconds a flow-control sub_msg asks to wait ("This ban will last for N more seconds"): 0 when it
// names none, kLongestWaitSaid for a count beyond twelve digits.
qint64 flowControlWait(const QString& subMessage);
