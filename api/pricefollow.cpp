#include "api/pricefollow.h"

#include <QHash>
#include <QSet>

PriceRequests planPriceRequests(const PlatformDialect& dialect, const QStringList& ids)
{
    PriceRequests plan;
    const int most = dialect.maxPriceIds();
    QSet<QString> seen;
    QStringList followed;
    for (const QString& id : ids) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        if (most > 0 && dialect.followsPriceOf(id))
            followed << id;
        else
            plan.cannotFollow << id;
    }
    for (qsizetype at = 0; at < followed.size(); at += most)
        plan.batches << followed.mid(at, most);
    return plan;
}

void readPriceResult(const PlatformResult& result, const QStringList& asked, const PriceFn& onPrice)
{
    if (result.outcome != PlatformResult::Outcome::Rows && result.outcome != PlatformResult::Outcome::NothingFound)
        return;
    QHash<QString, QString> listed;
    for (const ItemBatch& batch : result.itemBatches)
        for (const Item& item : batch.items)
            if (asked.contains(item.id) && !listed.contains(item.id))
                listed.insert(item.id, item.currentPrice);
    for (const QString& id : asked) {
        if (const auto it = listed.constFind(id); it != listed.constEnd())
            onPrice(id, Item::PriceCheck::Listed, *it);
        else
            onPrice(id, Item::PriceCheck::Withdrawn, QString());
    }
}
