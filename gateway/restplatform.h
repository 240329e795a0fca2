#pragma once
#include "gateway/democatalogue.h"
#include "gateway/signature.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>

#include <deque>
#include <mutex>
#include <optional>

// The answer to one call of the REST router.
struct RestAnswer {
    QByteArray body;                 // the XML document
    int errorCode = 0;               // the platform's code, 0 for a good answer
    std::optional<bool> signatureOk; // unset when the request failed before its signature was checked
};

// The platform's side of the REST router: the request checks in the platform's order, the two
// methods over the demo catalogue and the per-app call limit.
class RestPlatform {
public:
    // apps: key -> secret. rateLimit: calls a second per app, 0 for no limit.
    RestPlatform(const DemoCatalogue& catalogue, QHash<QByteArray, QByteArray> apps, int rateLimit);

    // origin: what goes in front of the addresses in the answer ("http://127.0.0.1:PORT").
    RestAnswer handle(const QList<QueryParam>& params, const QByteArray& origin,
                      const QDateTime& now = QDateTime::currentDateTimeUtc());

    static QString money(qint64 cents);
    static QByteArray errorDocument(int code, const QString& message);

private:
    RestAnswer itemCats(const QList<QueryParam>& params);
    RestAnswer taobaokeItems(const QList<QueryParam>& params, const QByteArray& origin);
    bool admit(const QByteArray& appKey, qint64 nowMs);

    const DemoCatalogue& m_catalogue;
    QHash<QByteArray, QByteArray> m_apps;
    int m_rateLimit;
    std::mutex m_rateMutex;
    QHash<QByteArray, std::deque<qint64>> m_calls; // accepted calls of the last second, per app
};
