#pragma once
#include "api/dialectcommon.h"
#include "store/platformaccount.h"
#include "store/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace pugi {
class xml_document;
}

// The category query, taobao.itemcats.get, which both dialects send, and its reader.

// The eight elements of the classic category query, signed, in address order.
QList<QByteArray> buildCategoryQueryParams(const PlatformAccount& account, const QString& parentCid,
                                           const QString& timestamp);
// Its address, timestamp now.
QByteArray buildClassicCategoryQuery(const PlatformAccount& account, const QString& parentCid);

// Walks an answer of taobao.itemcats.get: every "item_cat" under an "item_cats" child of the root.
void readCategories(const pugi::xml_document& doc, const CategorySink& onCategory);

// A cid as the tree compares it: decimal, 0 when it is not a valid integer.
int cidAsInt(const QString& cid);
