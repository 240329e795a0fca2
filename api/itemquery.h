#pragma once
#include "api/dialectcommon.h"
#include "store/platformaccount.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace pugi {
class xml_document;
}

// The classic item query, taobao.taobaoke.items.get, and its reader.

// The 19 elements of the classic item query, signed, in address order. Throws TessalyError when the
// account's secret cannot be decoded. timestamp is "yyyy-MM-dd hh:mm:ss" in the platform's time zone.
QList<QByteArray> buildItemQueryParams(const PlatformAccount& account, QueryMode mode, const QString& keyword,
                                       const QString& cid, int page, const QString& timestamp);
// Its address, timestamp now.
QByteArray buildClassicItemQuery(const PlatformAccount& account, QueryMode mode, const QString& keyword,
                                 const QString& cid, int page);

// Walks an answer of taobao.taobaoke.items.get: every "taobaoke_item" of every "taobaoke_items" list,
// at most kItemPageSize of them.
void readClassicItems(const pugi::xml_document& doc, ItemSink& sink);
