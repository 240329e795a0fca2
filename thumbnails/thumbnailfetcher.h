#pragma once
#include "store/records.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class PictureLoader;
class ThumbnailCache;

// The thumbnails of one list, fetched into the thumbnail cache by the picture loader it belongs to.
// Made by the loader, not started: the queue is filled before start(), and then the loader fetches the
// pictures in list order, the newest started list first. It never touches a widget or an item record:
// it reports a cached id through the ready function and a picture that could not be fetched or stored
// through the failed function (ready on a thread of the loader's pool, which has checked and stored
// the picture; the owner turns both into queued calls on the UI thread). A stopped list reports
// neither for what it did not finish.
class ThumbnailFetcher {
public:
    using ReadyFn = std::function<void(const QString& id)>;
    // What a newly started list does to the lists started before it: they give way (the list the user
    // left: its transfers are aborted, its queue dropped, except the pictures the new list wants too),
    // or they go on behind it.
    enum class Older { GiveWay, Continue };

    ~ThumbnailFetcher();
    ThumbnailFetcher(const ThumbnailFetcher&) = delete;
    ThumbnailFetcher& operator=(const ThumbnailFetcher&) = delete;

    quint32 id() const { return m_id; }
    void enqueue(ThumbnailRequest request);
    // Hands the queue to the loader; from then on the fetcher may end and be released at any time
    // (never within this call).
    void start(Older older = Older::GiveWay);
    bool started() const { return m_started; }
    // Drops the rest of the queue and aborts the transfers in progress; nothing more is reported.
    void stop();

private:
    friend class PictureLoader;

    // Where a list reports, shared with the decoding tasks still running for it.
    struct Reports {
        ReadyFn ready;
        ReadyFn failed;
        std::atomic<bool> stopping{false};
    };

    ThumbnailFetcher(PictureLoader& loader, quint32 id, const ThumbnailCache* cache, ReadyFn ready, ReadyFn failed);

    PictureLoader& m_loader;
    const quint32 m_id;
    const ThumbnailCache* const m_cache;
    std::shared_ptr<Reports> m_reports;
    // A request as it will go out: its address on the wire and the host it goes to, worked out once.
    struct Queued {
        ThumbnailRequest request;
        QByteArray url;
        QString host;
    };
    std::deque<Queued> m_queue;
    bool m_started = false;
    // Requests of this list on their way: in a transfer, or being checked and stored.
    int m_inFlight = 0;
    // Picture servers found out of reach for this list: the rest of its pictures there fail at once.
    QSet<QString> m_deadHosts;
};
