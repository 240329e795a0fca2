#pragma once
#include "thumbnails/thumbnailfetcher.h"

#include "net/httpclient.h"

#include <QObject>
#include <QThreadPool>

#include <map>
#include <memory>
#include <vector>

// Fetches the pictures of every list on the program's HTTP client, on the thread that made it (the UI
// thread): at most kMaxHostConnections transfers to one host, whose connections the client keeps
// alive from one list to the next. Requests go out in list order, the most recently started list
// first. A picture that arrives is checked, stored and read back on a thread pool, so the UI thread
// neither decodes nor scales; only finished pictures are reported. A server that cannot be reached
// costs the pictures of that list on that server only.
class PictureLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxHostConnections = 6;

    // http outlives the loader.
    explicit PictureLoader(HttpClient& http, QObject* parent = nullptr);
    // Stops every list, as stopAll does.
    ~PictureLoader() override;
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    // A new list, registered and not started; the loader owns it and releases it once it has ended.
    // cache: where the pictures go; null when there is none to fill, and then the list drops every
    // request. ready and failed are called as ThumbnailFetcher says.
    ThumbnailFetcher* newFetcher(const ThumbnailCache* cache, ThumbnailFetcher::ReadyFn ready,
                                 ThumbnailFetcher::ReadyFn failed = {});
    // Stops every list, started or not, aborts their transfers, waits for the pictures being stored and
    // releases every list before it returns.
    void stopAll();
    // Lists not yet ended: never started, or still fetching.
    std::size_t count() const { return m_lists.size(); }

private:
    friend class ThumbnailFetcher;

    // One picture on its way, for every list that wants it (the same list twice, for two rows).
    struct Transfer {
        QString id;
        const ThumbnailCache* cache = nullptr;
        QString host;
        HttpClient::RequestId request = 0;
        std::vector<quint32> wanting;
    };

    void start(ThumbnailFetcher& list, ThumbnailFetcher::Older older);
    void stop(ThumbnailFetcher& list);
    ThumbnailFetcher* find(quint32 id) const;
    void startTransfers();
    // Starts the next request of the list that can go now; false when none can.
    bool startNext(ThumbnailFetcher& list);
    void transferDone(quint64 key, const HttpResult& result);
    // Checks and stores a body (or reads the cached file when body is null) on the pool and reports it
    // to each list that wants it; each is settled afterwards on this thread.
    void store(const QString& id, const ThumbnailCache* cache, QByteArray body, const std::vector<quint32>& wanting);
    void reportFailed(ThumbnailFetcher& list, const QString& id);
    void settle(const std::vector<quint32>& lists);
    // Releases the lists that have ended, later on this thread.
    void scheduleSweep();
    void sweep();

    HttpClient& m_http;
    QThreadPool m_pool;
    quint32 m_lastId = 0;
    // Registered lists, in the order they were made.
    std::vector<std::unique_ptr<ThumbnailFetcher>> m_lists;
    // Started lists that still fetch, newest first.
    std::vector<quint32> m_order;
    quint64 m_lastTransfer = 0;
    std::map<quint64, Transfer> m_transfers;
    std::map<QString, int> m_hostTransfers;
    bool m_sweepScheduled = false;
};
