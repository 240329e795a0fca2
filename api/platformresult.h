#pragma once
#include "net/httpresult.h"
#include "store/records.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// The platform's refusal in its own words: an "error_response" answer's code, msg, sub_code and sub_msg.
struct PlatformRefusal {
    // What a dialect recognises in a refusal: the platform's flow control, which asks the caller to
    // wait waitSeconds before it calls again (0: it did not say how long), and an account without
    // the permission for the method the request named.
    enum class Kind { Other, FlowControl, Permission };

    QString code;
    QString message;
    QString subCode;
    QString subMessage;
    Kind kind = Kind::Other;
    qint64 waitSeconds = 0;
    // What a wait too long to count is read as (some thirty thousand years).
    static constexpr qint64 kLongestWaitSaid = 1'000'000'000'000;
    // The method the refused request called ("taobao.tbk.dg.material.optional.upgrade").
    QString method;

    // As the list's note shows it: "msg (sub_msg)", "msg", or "code N" when there are no words.
    QString text() const
    {
        QString shown = message;
        if (!subMessage.isEmpty())
            shown += QStringLiteral(" (") + subMessage + u')';
        return shown.isEmpty() ? QStringLiteral("code ") + code : shown;
    }
};

// The longest share password an answer may give: the long form carries an affiliate link.
inline constexpr qsizetype kMostSharePasswordChars = 2048;

// One list of an item answer, in answer order: the ids of its rows, the records and their thumbnail
// requests. An item the answer gives no id has a record and a request but no row id.
struct ItemBatch {
    QStringList ids;
    QList<Item> items;
    QList<ThumbnailRequest> thumbnails;
};

// How one request to the platform ended.
struct PlatformResult {
    enum class Outcome {
        Rows,         // items or categories were read
        NothingFound, // a well-formed answer without any
        Refused,      // the platform said no: refusal holds its words
        Failed        // no answer, or one that could not be read: failure says why
    };

    Outcome outcome = Outcome::Failed;
    // An item request's lists, every one the answer opened (an empty one too), and a category
    // request's categories. A request that failed while its answer was read keeps what was read.
    QList<ItemBatch> itemBatches;
    QList<Category> categories;
    PlatformRefusal refusal;
    QString failure;
    // A secure connection that failed its checks: its host and the reason; empty otherwise.
    QString tlsHost;
    QString tlsReason;
    // A request that brought no answer to read: how the network failed (None for an answer that came
    // but could not be read), and the status of an error answer (HttpStatus).
    NetworkFailure networkFailure = NetworkFailure::None;
    int httpStatus = 0;
    // How many items the whole result holds, where an item answer says so (total_results).
    std::optional<qint64> totalResults;
    // A share password request's password ("￥AbCd1234￥").
    QString sharePassword;

    bool isTlsFailure() const { return !tlsReason.isEmpty(); }
    // Every item of every list.
    QList<Item> items() const
    {
        QList<Item> all;
        for (const ItemBatch& batch : itemBatches)
            all += batch.items;
        return all;
    }

    static PlatformResult failed(QString why, QString host = {}, QString reason = {})
    {
        PlatformResult r;
        r.outcome = Outcome::Failed;
        r.failure = std::move(why);
        r.tlsHost = std::move(host);
        r.tlsReason = std::move(reason);
        return r;
    }
    // A request the network failed, with the failure's kind.
    static PlatformResult failed(const HttpResult& http)
    {
        PlatformResult r = failed(http.message, http.tlsHost, http.tlsReason);
        r.networkFailure = http.failure;
        r.httpStatus = http.httpStatus;
        return r;
    }
};

Q_DECLARE_METATYPE(PlatformResult)
