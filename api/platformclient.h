#pragma once
#include "api/platformresult.h"
#include "net/httpclient.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class PlatformDialect;

// Runs the platform's item and category requests on the program's HTTP client without blocking the
// thread that asks: a request's result arrives as the signal finished, on the client's thread, carrying
// the id its start returned. An aborted request stops its transfer at once, and its result never
// arrives. A request the network failed carries the failure's kind (no answer, time-out, HTTP status,
// TLS, ...) besides its words.
class PlatformClient : public QObject {
    Q_OBJECT
public:
    using RequestId = quint64;
    enum class RequestKind { Items, Categories, SharePassword, Prices };
    // Whether starting a request aborts those of its kind still running (a new page supersedes the
    // one being loaded; category levels opened one after another do not).
    enum class Supersede { None, SameKind };

    // dialect reads the answers; http is the program's client, which outlives this one; gatewayOrigin is
    // the gateway's scheme://host[:port], against which protocol-relative links in answers resolve.
    PlatformClient(std::shared_ptr<const PlatformDialect> dialect, HttpClient& http, QString gatewayOrigin,
                   QObject* parent = nullptr);
    // The same on a client of its own with these limits (the command line tool, the tests).
    PlatformClient(std::shared_ptr<const PlatformDialect> dialect, NetworkLimits limits, QString gatewayOrigin,
                   QObject* parent = nullptr);
    // Aborts every request still running; nothing is delivered for them.
    ~PlatformClient() override;
    PlatformClient(const PlatformClient&) = delete;
    PlatformClient& operator=(const PlatformClient&) = delete;

    // The dialect the requests are built in and their answers read with.
    const PlatformDialect& dialect() const { return *m_dialect; }

    // Starts loading a signed address (the dialect's itemQuery or categoryQuery) and returns at once.
    RequestId requestItems(const QByteArray& url, Supersede supersede = Supersede::None);
    RequestId requestCategories(const QByteArray& url, Supersede supersede = Supersede::None);
    // The dialect's sharePasswordQuery; the result carries the password.
    RequestId requestSharePassword(const QByteArray& url);
    // The dialect's priceQuery: its result holds one item (id, currentPrice) per item still listed.
    RequestId requestPrices(const QByteArray& url, Supersede supersede = Supersede::None);
    // The request's transfer stops and its result is dropped. Nothing happens for an id that is done.
    void abort(RequestId id);
    // Whether the request was started, neither aborted nor delivered yet.
    bool isPending(RequestId id) const { return m_requests.count(id) != 0; }
    // Requests on their way.
    int unfinishedRequests() const { return int(m_requests.size()); }

Q_SIGNALS:
    void finished(quint64 id, const PlatformResult& result);

private:
    struct Request {
        RequestKind kind = RequestKind::Items;
        HttpClient::RequestId transfer = 0;
    };

    RequestId start(RequestKind kind, const QByteArray& url, Supersede supersede);
    // Reads an answer that came; never throws.
    PlatformResult read(RequestKind kind, const HttpResult& http, const QByteArray& url) const;

    std::shared_ptr<const PlatformDialect> m_dialect;
    std::unique_ptr<HttpClient> m_ownHttp;
    HttpClient& m_http;
    QString m_gatewayOrigin;
    RequestId m_lastId = 0;
    std::map<RequestId, Request> m_requests;
};
