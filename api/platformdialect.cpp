#include "api/platformdialect.h"

#include "api/classicdialect.h"
#include "api/tbkdialect.h"
#include "api/xmltext.h"

#include <algorithm>
#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>

std::unique_ptr<PlatformDialect> makePlatformDialect(PlatformApi api)
{
    switch (api) {
    case PlatformApi::Tbk:
        return std::make_unique<TbkDialect>();
    case PlatformApi::Classic:
        break;
    }
    return std::make_unique<ClassicDialect>();
}

namespace {

// Gathers an item reader's lists into a result.
class BatchSink : public ItemSink {
public:
    explicit BatchSink(QList<ItemBatch>& batches) : m_batches(batches) {}
    void beginList() override { m_batches.append(ItemBatch()); }
    void addNode(const QString& id) override { current().ids.append(id); }
    void addItem(std::unique_ptr<Item> record, ThumbnailRequest request) override
    {
        current().items.append(std::move(*record));
        current().thumbnails.append(std::move(request));
    }
    void endList() override {}

private:
    // A reader always starts a list first; one that did not still loses nothing.
    ItemBatch& current()
    {
        if (m_batches.isEmpty())
            m_batches.append(ItemBatch());
        return m_batches.last();
    }
    QList<ItemBatch>& m_batches;
};

// Both kinds of answer end the same way: a refusal, what read found (true when anything), or a break
// in the reading, which keeps what was read before it.
template <typename Read>
PlatformResult resultOf(const PlatformDialect& dialect, const pugi::xml_document& doc, const QString& method, Read read)
{
    PlatformResult result;
    try {
        if (std::optional<PlatformRefusal> refusal = dialect.readRefusal(doc)) {
            result.outcome = PlatformResult::Outcome::Refused;
            result.refusal = std::move(*refusal);
            result.refusal.method = method;
            return result;
        }
        result.outcome = read(result) ? PlatformResult::Outcome::Rows : PlatformResult::Outcome::NothingFound;
    } catch (const std::exception& e) {
        result.outcome = PlatformResult::Outcome::Failed;
        result.failure = QStringLiteral("The answer could not be read: %1").arg(QString::fromUtf8(e.what()));
    }
    return result;
}

// The answer's count of the whole result: plain digits, at most twelve of them (more than any
// marketplace lists); anything else says nothing about the result's size.
std::optional<qint64> totalResultsOf(const pugi::xml_document& doc)
{
    const pugi::xml_node total = doc.document_element().child("total_results");
    if (!total)
        return std::nullopt;
    const std::string_view text = total.child_value();
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

PlatformResult PlatformDialect::itemResult(const pugi::xml_document& doc, const QString& gatewayOrigin) const
{
    return resultOf(*this, doc, itemMethod(), [&](PlatformResult& result) {
        result.totalResults = totalResultsOf(doc);
        BatchSink sink(result.itemBatches);
        readItems(doc, sink, gatewayOrigin);
        return std::any_of(result.itemBatches.cbegin(), result.itemBatches.cend(),
                           [](const ItemBatch& b) { return !b.items.isEmpty(); });
    });
}

PlatformResult PlatformDialect::sharePasswordResult(const pugi::xml_document& doc) const
{
    return resultOf(*this, doc, sharePasswordMethod(), [&](PlatformResult& result) {
        // The short form opens on every phone; the long one (a number, the password and a link, for
        // the newer phones of one maker) stands in where the short one is missing.
        const pugi::xml_node data = doc.document_element().child("data");
        QString password = elementText(data.child("password_simple")).trimmed();
        if (password.isEmpty())
            password = elementText(data.child("model")).trimmed();
        // A password is a dozen characters; the long form holds a link. Anything longer is no password.
        if (password.size() > kMostSharePasswordChars || password.contains(u'\n'))
            throw std::runtime_error("the share password in the answer is too long or has more than one line");
        result.sharePassword = password;
        return !password.isEmpty();
    });
}

PlatformResult PlatformDialect::categoryResult(const pugi::xml_document& doc) const
{
    return resultOf(*this, doc, categoryMethod(), [&](PlatformResult& result) {
        readCategories(doc, [&result](std::unique_ptr<Category> c) { result.categories.append(std::move(*c)); });
        return !result.categories.isEmpty();
    });
}

PlatformResult PlatformDialect::priceResult(const pugi::xml_document& doc) const
{
    return resultOf(*this, doc, priceMethod(), [&](PlatformResult& result) {
        BatchSink sink(result.itemBatches);
        readPrices(doc, sink);
        return std::any_of(result.itemBatches.cbegin(), result.itemBatches.cend(),
                           [](const ItemBatch& b) { return !b.items.isEmpty(); });
    });
}
