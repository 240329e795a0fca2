#pragma once
#include "net/httpresult.h"
#include "net/networklimits.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// The program's one HTTP client, for the platform's answers and the pictures alike: Qt's network
// access manager on the event loop of the thread that made it (the UI thread in the program), so no
// request has a thread of its own and nothing waits. A request goes in; its one result comes back,
// later, to the function given with it: the body, or a typed failure with its reason.
//
// Every request keeps the same rules: a connect and a total time-out, a cap on the body, at most
// maxRedirects redirects and never one from https to plain http, the server's certificate chain and
// name verified against caFile alone when one is given (else the system's authorities), and the
// system's proxy settings. Connections are kept alive from one request to the next, six to a host.
// A picture goes only to an address the limits' picture hosts trust, checked before it is asked for
// and again for every redirect; a trusted name's addresses are looked up and must be public ones.
class HttpClient : public QObject {
    Q_OBJECT
public:
    using RequestId = quint64;
    // The platform's requests and the pictures go over connections of their own, so that six pictures
    // stalled on a server that also answers the platform never hold a page's request back.
    enum class Lane { Documents, Pictures };
    using DoneFn = std::function<void(const HttpResult& result)>;

    explicit HttpClient(NetworkLimits limits = {}, QObject* parent = nullptr);
    // Aborts what is still running; no function is called for it.
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const NetworkLimits& limits() const { return m_limits; }
    // For the requests started from now on.
    void setLimits(NetworkLimits limits);

    // Starts a GET of the address as built (signed addresses are sent as they are; see wireUrl) and
    // returns at once. done is called once on this object's thread, never before get returns, unless
    // the request is aborted first.
    RequestId get(const QByteArray& url, DoneFn done, Lane lane = Lane::Documents);
    // Stops the request at once; its function is not called. Nothing happens for one that has ended.
    void abort(RequestId id);
    bool isRunning(RequestId id) const { return m_requests.count(id) != 0; }
    int runningRequests() const { return int(m_requests.size()); }

    // Waits for the request in an event loop of its own, for a caller that has nothing else to do
    // meanwhile (the command line tool). Never on the UI thread.
    HttpResult fetch(const QByteArray& url);

    // The address as it goes on the wire: blanks, controls and bytes outside ASCII percent-encoded, all
    // else (reserved characters, existing escapes) unchanged.
    static QByteArray wireUrl(const QByteArray& url);
    // The address without its query, for messages: the query is long and carries the signature.
    static QString shownAddress(const QByteArray& url);
    // host[:port] of an address, for messages.
    static QString hostOf(const QByteArray& url);

private:
    struct Request;

    // Checks an address the request is to go to (the first, then each redirect's target) and calls next
    // when it may; else the request ends refused.
    void verify(RequestId id, const QUrl& address, std::function<void()> next);
    void refuse(RequestId id, const QString& message);
    void send(RequestId id, const QNetworkRequest& request);
    void finish(RequestId id);
    // Where a request was when the client stopped it.
    enum class Stage { Connecting, Answering };
    void fail(RequestId id, NetworkFailure failure, Stage stage = Stage::Answering);
    void deliver(std::unique_ptr<Request> request, HttpResult result);
    // Stops the request's timers and signals; the reply goes later.
    void release(Request& request);
    // The request out of the table (null when it is not there); stop also gives back its place and
    // aborts its reply, which then reports nothing.
    std::unique_ptr<Request> take(RequestId id);
    std::unique_ptr<Request> stop(RequestId id);
    HttpResult resultOf(Request& request);
    void makeSslConfiguration();

    NetworkLimits m_limits;
    QNetworkAccessManager* m_documents = nullptr;
    QNetworkAccessManager* m_pictures = nullptr;
    // Made for the first secure request: even a default configuration loads and starts the TLS library.
    std::optional<QSslConfiguration> m_ssl;
    // Why the caFile bundle cannot be used; empty when it can (or there is none).
    QString m_bundleProblem;
    RequestId m_lastId = 0;
    std::map<RequestId, std::unique_ptr<Request>> m_requests;
};
