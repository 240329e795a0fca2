#pragma once
#include "api/documentloader.h"
#include "api/platformresult.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PlatformDialect;

// Runs the platform's item and category requests without blocking the thread that asks: each request
// on a worker thread of its own, with a document loader (one libcurl handle) taken from a small pool,
// so that one connection serves one request after another. A request's result arrives as the signal
// finished, queued on the client's thread, carrying the id its start returned. An aborted request
// stops its transfer at once (its loader is woken from its wait on the network), and its result
// never arrives.
class PlatformClient : public QObject {
    Q_OBJECT
public:
    using RequestId = quint64;
    enum class RequestKind { Items, Categories };
    // Whether starting a request aborts those of its kind still running (a new page supersedes the
    // one being loaded; category levels opened one after another do not).
    enum class Supersede { None, SameKind };

    // dialect reads the answers; options are the loader's limits (site.ini's time-outs); linkScheme
    // is the gateway's scheme, which protocol-relative links in answers take.
    PlatformClient(std::shared_ptr<const PlatformDialect> dialect, LoaderOptions options, QString linkScheme,
                   QObject* parent = nullptr);
    // Aborts every request still running and waits for its thread, which the abort ends at once.
    ~PlatformClient() override;
    PlatformClient(const PlatformClient&) = delete;
    PlatformClient& operator=(const PlatformClient&) = delete;

    // The dialect the requests are built in and their answers read with.
    const PlatformDialect& dialect() const { return *m_dialect; }

    // Starts loading a signed address (the dialect's itemQuery or categoryQuery) and returns at once.
    RequestId requestItems(const QByteArray& url, Supersede supersede = Supersede::None);
    RequestId requestCategories(const QByteArray& url, Supersede supersede = Supersede::None);
    // The request's transfer stops and its result is dropped. Nothing happens for an id that is done.
    void abort(RequestId id);
    // Whether the request was started, neither aborted nor delivered yet.
    bool isPending(RequestId id) const;
    // Requests whose worker has not been seen to end: running ones, and aborted ones still stopping.
    int unfinishedRequests() const { return int(m_requests.size()); }

Q_SIGNALS:
    void finished(quint64 id, const PlatformResult& result);

private:
    struct Request {
        RequestId id = 0;
        RequestKind kind = RequestKind::Items;
        QByteArray url;
        std::atomic<bool> aborted{false};
        std::thread thread;
        // The loader while it loads for this request, so that an abort can wake it.
        std::mutex loaderLock;
        DocumentLoader* loader = nullptr;

        void abort();
    };

    RequestId start(RequestKind kind, const QByteArray& url, Supersede supersede);
    // On a worker thread: never throws.
    PlatformResult run(Request& request);
    // Back on the client's thread.
    void deliver(RequestId id, PlatformResult result);
    std::unique_ptr<DocumentLoader> takeLoader();
    void giveBackLoader(std::unique_ptr<DocumentLoader> loader);

    std::shared_ptr<const PlatformDialect> m_dialect;
    LoaderOptions m_options;
    QString m_linkScheme;
    RequestId m_lastId = 0;
    // Every request whose thread has not been joined: running, or aborted and still ending.
    std::map<RequestId, std::unique_ptr<Request>> m_requests;

    std::mutex m_loadersLock;
    std::vector<std::unique_ptr<DocumentLoader>> m_idleLoaders;
};
