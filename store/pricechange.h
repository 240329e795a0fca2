#pragma once
#include "store/records.h"

#include <QString>

#include <optional>

// How a favourite's price moved since it was kept, in cents (today's price the buyer pays minus the
// price kept); nothing when the platform did not tell today's price or either price is no number.
std::optional<qint64> priceChangeCents(const Item& item);

// The same as its row and tessaly-cli say it: "降 12.00" or "涨 3.00", "价格未变", "已下架" when the
// platform no longer lists the item, "无法跟踪价格" for an id today's methods do not take; empty
// before the platform was asked.
QString priceChangeText(const Item& item);
