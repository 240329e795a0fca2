#pragma once
#include "store/records.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TransferLoop;
class WorkerRegistry;

// Removes the part files in the cache folder that no live worker can be writing: those named after a
// process that has ended, and those named after this process (a crashed earlier run that had the same
// process id). Called only before this process has started any worker.
void sweepStalePartFiles(const QString& tempPath);

// Limits of a worker's HTTP client.
struct DownloadOptions {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // A PEM bundle trusted for https in place of the system's authorities; empty: the system's.
    QByteArray caFile;
};

// The thumbnails of one list, fetched into the cache folder. Created not started; the queue is
// filled before start() and afterwards touched by the registry's transfer loop only, which fetches
// several pictures at once, in list order, the newest started list first. It never touches a widget
// or an item record: it reports a cached id through the ready function, and a picture that could not
// be fetched or stored (a bad address, an error status, a body that is no JPEG or over the size cap, a
// time-out, a server out of reach) through the failed function, each of which the owner turns into a
// queued call on the UI thread. A stopped list reports neither for what it did not finish.
class ThumbnailFetcher {
public:
    using ReadyFn = std::function<void(const QString& id)>;

    // tempPath: the cache folder, ending with a slash; empty when there is none to fill, and then the
    // fetcher drops every request.
    ThumbnailFetcher(WorkerRegistry& registry, QString tempPath, ReadyFn thumbnailReady, DownloadOptions options,
                     ReadyFn thumbnailFailed = {});
    ~ThumbnailFetcher();
    ThumbnailFetcher(const ThumbnailFetcher&) = delete;
    ThumbnailFetcher& operator=(const ThumbnailFetcher&) = delete;

    quint32 id() const { return m_id; }
    void enqueue(ThumbnailRequest request);
    // Hands the queue to the transfer loop.
    void start();
    bool started() const { return m_started; }
    // Drops the rest of the queue and aborts the transfers in progress; the fetcher then ends.
    void stop();
    // Waits for a started fetcher to end (stopWorkers only).
    void join();

private:
    friend class TransferLoop;

    WorkerRegistry& m_registry;
    TransferLoop& m_loop;
    const QString m_tempPath;
    const ReadyFn m_thumbnailReady;
    const ReadyFn m_thumbnailFailed;
    const DownloadOptions m_options;
    const quint32 m_id;
    bool m_started = false;
    std::atomic<bool> m_stopping{false};

    // The loop's thread only, once started:
    std::deque<ThumbnailRequest> m_queue;
    int m_inFlight = 0;
    bool m_unreachable = false; // the picture server could not be reached: the rest is dropped
    // Set by the loop under its lock when the fetcher has ended; join() waits for it.
    bool m_finished = false;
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
