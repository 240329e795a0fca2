#pragma once

#include <array>
#include <utility>

// The favourites table `info`: thirteen columns named after the item record's fields, as the first
// version made it. Favorites reads and writes it; tessaly-cli creates it in a new app folder.
inline constexpr const char kFavoritesTableSql[] =
    "CREATE TABLE info (fid TEXT, fTitle TEXT, fNick TEXT, fClick TEXT, fShopClick TEXT, fPrice TEXT, "
    "fYongjin TEXT, fPicUrl TEXT, fFanxian TEXT, fXiaoCount INTEGER, fCredit INTEGER, fAddress TEXT, "
    "fVolume INTEGER)";

// Columns added since, at the end of the table, each nullable: what today's rows show beside the
// first thirteen (the Tmall mark, the price before promotions, the coupon and its amount). They are
// added to a file on open; a file of the first version reads with them empty, and that version still
// reads and writes a file that has them, since every query names its columns.
inline constexpr std::array<std::pair<const char*, const char*>, 4> kFavoritesAddedColumns{{
    {"fTmall", "INTEGER"},
    {"fPriceBefore", "TEXT"},
    {"fCoupon", "TEXT"},
    {"fCouponAmount", "TEXT"},
}};
