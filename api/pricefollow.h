#pragma once
#include "api/platformdialect.h"
#include "api/platformresult.h"
#include "store/records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Following the price of kept items: which of them the dialect can ask about, in requests of as many
// ids as its method takes, and what an answer says of each id asked.
struct PriceRequests {
    QList<QStringList> batches; // the ids of one request each, in the order given, each id once
    QStringList cannotFollow;   // ids the dialect's method does not take
};
PriceRequests planPriceRequests(const PlatformDialect& dialect, const QStringList& ids);

// What a price answer says of every id asked: listed at its price, or no longer listed when the answer
// leaves it out. A refusal or a failed request says nothing (onPrice is not called).
using PriceFn = std::function<void(const QString& id, Item::PriceCheck check, const QString& currentPrice)>;
void readPriceResult(const PlatformResult& result, const QStringList& asked, const PriceFn& onPrice);
