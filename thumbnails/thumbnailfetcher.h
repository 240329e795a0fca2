#pragma once
#include "thumbnails/transferloop.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class ThumbnailCache;
class WorkerRegistry;

// The thumbnails of one list, fetched into the thumbnail cache. Created not started; the queue is
// filled before start() and then handed to the registry's transfer loop, which fetches several
// pictures at once, in list order, the newest started list first. It never touches a widget or an
// item record: it reports a cached id through the ready function, and a picture that could not be
// fetched or stored through the failed function, each of which the owner turns into a queued call on
// the UI thread. A stopped list reports neither for what it did not finish.
class ThumbnailFetcher {
public:
    using ReadyFn = TransferLoop::ReportFn;

    // cache: where the pictures go; null when there is none to fill, and then the fetcher drops every
    // request.
    ThumbnailFetcher(WorkerRegistry& registry, const ThumbnailCache* cache, ReadyFn thumbnailReady,
                     DownloadOptions options, ReadyFn thumbnailFailed = {});
    ~ThumbnailFetcher();
    ThumbnailFetcher(const ThumbnailFetcher&) = delete;
    ThumbnailFetcher& operator=(const ThumbnailFetcher&) = delete;

    quint32 id() const { return m_id; }
    void enqueue(ThumbnailRequest request);
    // Hands the queue to the transfer loop; once the loop is done with it, the fetcher leaves the
    // registry and, when the registry still held it, is released there.
    void start();
    bool started() const { return m_list != nullptr; }
    // Drops the rest of the queue and aborts the transfers in progress; the fetcher then ends.
    void stop();
    // Waits for a started fetcher to end (stopWorkers only).
    void join();

private:
    WorkerRegistry& m_registry;
    const quint32 m_id;
    TransferLoop::Job m_job;                    // until started
    std::shared_ptr<TransferLoop::List> m_list; // once started
};

struct WorkerEntry {
    quint32 id = 0;
    std::unique_ptr<ThumbnailFetcher> worker;
};

// The fetchers of the lists still fetching, shared by the UI thread and the transfer loop under one
// lock held only for the list operation itself, and the loop that runs them all over one set of kept
// connections. Ownership follows the entry: a fetcher that ends while registered is removed and
// released by the loop; one whose entry stopWorkers took is stopped, waited for and released there.
class WorkerRegistry {
public:
    WorkerRegistry();
    ~WorkerRegistry();
    WorkerRegistry(const WorkerRegistry&) = delete;
    WorkerRegistry& operator=(const WorkerRegistry&) = delete;

    void registerWorker(WorkerEntry entry);
    // Removes and returns the entry with that id; null when it is gone already.
    std::unique_ptr<ThumbnailFetcher> unregisterWorker(quint32 id);
    void stopWorkers();
    std::size_t count() const;
    TransferLoop& loop() { return *m_loop; }

private:
    mutable std::mutex m_lock;
    std::vector<WorkerEntry> m_workers;
    std::unique_ptr<TransferLoop> m_loop;
};
