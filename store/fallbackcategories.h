#pragma once
#include "store/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The top-level categories an app folder keeps (data/categories.txt) for an account that the platform
// refuses the category query: the tree lists them, and each lists its items by its id.
//
// The file is plain UTF-8 text a user may edit: one category a line, its id (decimal digits), then a
// tab or blanks, then its name. Blank lines and lines that begin with "#" are ignored.

// At most this many categories are read; the rest of the file is left unread.
inline constexpr int kMaxFallbackCategories = 200;
// A longer name is no category's name: the line is skipped.
inline constexpr int kMaxFallbackCategoryNameLength = 60;

// The categories of the file at path, in file order, as top-level categories (parent "0") without
// children. Lines that are not a category (an id that is not decimal digits or is 0, an id given
// twice, a missing, overlong or controlling name, text that is not UTF-8) are skipped. A missing file
// is an empty list without an error; an unreadable or oversized one is an empty list with one. error,
// when given, is set to what was skipped or why nothing was read, and cleared otherwise. Never throws.
QList<Category> readFallbackCategories(const QString& path, QString* error = nullptr);

// What tessaly-cli make-app-folder writes into a new app folder: the marketplace's top-level
// categories with a few lines on how to edit them.
QByteArray defaultFallbackCategoriesText();
