/*
 * Works out how far a favourite's price has moved and words it for display. Both prices become
 * whole cents before the subtraction, so equal prices give exactly zero. The text function answers
 * the other states itself and asks for the difference only when the item is listed.
 */
#include "store/pricechange.h"

#include "store/numbers.h"

#include <cmath>
#include <cstdlib>

namespace {

// Prices are under a hundred million yuan: in cents they fit well in 64 bits.
std::optional<qint64> centsOf(const QString& price)
{
    bool ok = false;
    const double yuan = readDecimal(price, &ok);
    if (!ok || yuan < 0 || yuan >= 1e8)
        return std::nullopt;
    // Rounded, not truncated: 0.29 * 100 falls just below 29 in a double.
    return qint64(std::llround(yuan * 100));
}

} // namespace

std::optional<qint64> priceChangeCents(const Item& item)
{
    if (item.priceCheck != Item::PriceCheck::Listed)
        return std::nullopt;
    const std::optional<qint64> now = centsOf(item.currentPrice);
    const std::optional<qint64> kept = centsOf(item.price);
    if (!now || !kept)
        return std::nullopt;
    return *now - *kept;
}

QString priceChangeText(const Item& item)
{
    switch (item.priceCheck) {
    case Item::PriceCheck::NotAsked:
        return {};
    case Item::PriceCheck::Withdrawn:
        return QStringLiteral("已下架");
    case Item::PriceCheck::CannotFollow:
        return QStringLiteral("无法跟踪价格");
    case Item::PriceCheck::Listed:
        break;
    }
    const std::optional<qint64> change = priceChangeCents(item);
    if (!change)
        return {};
    if (*change == 0)
        return QStringLiteral("价格未变");
    const qint64 cents = std::llabs(*change);
    // The word in front carries the sign: -1205 gives 12 and a padded 05, so "降 12.05".
    const QString amount = QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
    return (*change < 0 ? QStringLiteral("降 ") : QStringLiteral("涨 ")) + amount;
}
