#pragma once

// The favourites table `info`: thirteen columns named after the item record's fields. Favorites
// reads and writes it; tessaly-cli creates it in a new app folder.
inline constexpr const char kFavoritesTableSql[] =
    "CREATE TABLE info (fid TEXT, fTitle TEXT, fNick TEXT, fClick TEXT, fShopClick TEXT, fPrice TEXT, "
    "fYongjin TEXT, fPicUrl TEXT, fFanxian TEXT, fXiaoCount INTEGER, fCredit INTEGER, fAddress TEXT, "
    "fVolume INTEGER)";
