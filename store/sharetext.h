#pragma once
#include "store/records.h"

#include <QString>

// The text a user pastes into a chat or the marketplace's phone app to pass an item on: its title,
// the price paid, the coupon where it has one, and the share password, in the form such texts take.
QString shareText(const Item& item, const QString& password);
