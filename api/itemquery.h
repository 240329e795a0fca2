#pragma once
#include "api/dialectcommon.h"
#include "store/platformaccount.h"

#include <QByteArray>
#include <QList>
#include <QString>

class Settings;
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

// The window's synchronous path, over the dialect the settings name (see platformdialect.h, where they
// are defined): the item query's address, and an item answer of either dialect read, the dialect told
// by the answer's root element.
QByteArray buildItemQuery(const Settings& settings, QueryMode mode, const QString& keyword, const QString& cid,
                          int page);
// At most kItemPageSize items are read; the rest of the answer is left alone.
void readItems(const pugi::xml_document& doc, ItemSink& sink, const QString& linkScheme = QStringLiteral("https"));
