#pragma once
#include "gateway/democatalogue.h"
#include "gateway/signature.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QSet>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// The answer to one call of the REST router.
struct RestAnswer {
    QByteArray body; // the XML (or, when asked for, JSON) document
    QByteArray contentType = "text/xml;charset=UTF-8";
    int errorCode = 0;               // the platform's code, 0 for a good answer
    std::optional<bool> signatureOk; // unset when the request failed before its signature was checked
};

// Which of the platform's affiliate dialects the router speaks: the retired one (taobaoke items,
// signed the old way) or today's material search signed as sign_method says.
enum class ApiDialect { Classic, Tbk };

// The platform's side of the REST router: the request checks in the platform's order, the methods
// of either dialect over the demo catalogue and the per-app call limit.
class RestPlatform {
public:
    // apps: key -> secret. rateLimit: calls a second per app, 0 for no limit.
    // deniedMethods: today's dialect answers them with code 11, as to an application without the
    // permission package for them.
    RestPlatform(const DemoCatalogue& catalogue, QHash<QByteArray, QByteArray> apps, int rateLimit,
                 ApiDialect dialect = ApiDialect::Classic, QList<QByteArray> deniedMethods = {});

    // origin: what goes in front of the addresses in the answer ("http://127.0.0.1:PORT").
    RestAnswer handle(const QList<QueryParam>& params, const QByteArray& origin,
                      const QDateTime& now = QDateTime::currentDateTimeUtc());

    // The link a share password this gateway made stands for; empty for one it did not make.
    QString linkOfSharePassword(const QString& password) const;

    // The platform's flow-control answer (code 7) in the dialect and format the call asked for; its
    // sub_msg names waitSeconds (digits) where given, and is left out where not.
    RestAnswer flowControlAnswer(const QList<QueryParam>& params, const QByteArray& waitSeconds) const;

    static QString money(qint64 cents);
    static QByteArray errorDocument(int code, const QString& message);

    // Today's dialect: the coupon of an item, when it has one ("满N减M" and M).
    struct Coupon {
        qint64 thresholdYuan = 0;
        qint64 amountYuan = 0;
    };
    static std::optional<Coupon> couponOf(const DemoItem& item);
    // The price off of the promotion some items have that is no coupon (单品直降), in cents; 0 when none.
    static qint64 discountCentsOf(const DemoItem& item);
    // What the buyer pays after the item's promotions, in cents.
    static qint64 finalPriceCentsOf(const DemoItem& item);

    // Today's dialect, for tests: the item of that id (as the search hands it out) costs cents from now
    // on, its promotions ended, or is no longer listed. False when there is no such item.
    bool changePrice(const QString& openId, qint64 cents);
    bool withdraw(const QString& openId);

    // The most ids taobao.tbk.item.info.upgrade.get takes in one call.
    static constexpr int kMaxItemInfoIds = 20;

private:
    RestAnswer handleTbk(const QList<QueryParam>& params, const QByteArray& origin, const QDateTime& now);
    RestAnswer itemCats(const QList<QueryParam>& params);
    QJsonObject tbkItemCats(const QList<QueryParam>& params) const;
    QJsonObject materialSearch(const QList<QueryParam>& params, const QByteArray& origin) const;
    QJsonObject itemInfo(const QList<QueryParam>& params, const QByteArray& origin);
    std::vector<const DemoCategory*> selectCategories(const QList<QueryParam>& params) const;
    RestAnswer taobaokeItems(const QList<QueryParam>& params, const QByteArray& origin);
    bool admit(const QByteArray& appKey, qint64 nowMs);
    QJsonObject sharePassword(const QList<QueryParam>& params, const QByteArray& origin);

    const DemoCatalogue& m_catalogue;
    QHash<QByteArray, QByteArray> m_apps;
    int m_rateLimit;
    ApiDialect m_dialect;
    QList<QByteArray> m_deniedMethods;
    std::mutex m_rateMutex;
    QHash<QByteArray, std::deque<qint64>> m_calls; // accepted calls of the last second, per app
    mutable std::mutex m_passwordMutex;
    QHash<QString, QString> m_passwordLinks; // the share passwords made, and their links
    std::mutex m_changesMutex;
    QHash<QString, qint64> m_changedPrices; // open id -> price in cents
    QSet<QString> m_withdrawn;              // open ids
};
