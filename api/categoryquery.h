#pragma once
#include "store/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class Settings;
namespace pugi {
class xml_document;
}

// The eight elements of the category query, signed, in address order.
QList<QByteArray> buildCategoryQueryParams(const Settings& settings, const QString& parentCid,
                                           const QString& timestamp);
QByteArray buildCategoryQuery(const Settings& settings, const QString& parentCid);

// Walks an answer of taobao.itemcats.get: every "item_cat" under an "item_cats" child of the root.
void readCategories(const pugi::xml_document& doc, const std::function<void(std::unique_ptr<Category>)>& onCategory);

// A cid as the tree compares it: decimal, 0 when it is not a valid integer.
int cidAsInt(const QString& cid);
