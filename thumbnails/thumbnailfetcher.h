#pragma once
#include "store/records.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// One download worker: fetches the thumbnails of one list, in list order, into the cache folder.
// Created not started; the queue is filled before Start and afterwards touched by the worker only.
// It never touches a widget or an item record: it reports a cached id through m_thumbnailReady, which
// the owner turns into a queued call on the UI thread.
class ThumbnailFetcher {
public:
    using ReadyFn = std::function<void(const QString& id)>;

    ThumbnailFetcher(WorkerRegistry& registry, QString tempPath, ReadyFn thumbnailReady, DownloadOptions options);
    ~ThumbnailFetcher();
    ThumbnailFetcher(const ThumbnailFetcher&) = delete;
    ThumbnailFetcher& operator=(const ThumbnailFetcher&) = delete;

    quint32 threadId() const { return m_id; }
    void enqueue(ThumbnailRequest request);
    void start();
    bool started() const { return m_thread.joinable() || m_finished; }
    // Sets m_stopping and aborts the transfer in progress; the body then ends at its next check.
    void shutdown(bool stopping);
    // Waits for the body to end (stopWorkers only).
    void join();

private:
    // Failed covers one picture (status, size cap, transport error, abort); Unreachable means the
    // server cannot be reached at all, or not securely (its certificate fails the checks), which ends
    // the list.
    enum class FetchResult { Ok, Failed, Unreachable };

    void runQueue();
    // Fetches url into m_buffer.
    FetchResult fetch(const QByteArray& url);
    static int progress(void* self, long long, long long, long long, long long);
    static size_t write(char* data, size_t size, size_t count, void* self);

    WorkerRegistry& m_registry;
    const QString m_tempPath;
    ReadyFn m_thumbnailReady;
    DownloadOptions m_options;
    quint32 m_id;
    std::deque<ThumbnailRequest> m_queue;
    void* m_curl = nullptr;  // one handle for the whole list, so the connection is reused
    void* m_multi = nullptr; // drives m_curl; owns the kept-alive connection; Shutdown wakes its wait
    QByteArray m_buffer;
    bool m_connected = false; // the current request got a connection (new or kept)
    std::atomic<bool> m_stopping{false};
    std::mutex m_startLock; // held while Start stores m_thread, so a body that ends at once can detach it
    bool m_finished = false;
    std::thread m_thread;
};

struct WorkerEntry {
    quint32 threadId = 0;
    std::unique_ptr<ThumbnailFetcher> worker;
};

// The running workers, shared by the UI thread and the workers under one lock held only for the
// list operation itself. Ownership follows the entry: a worker that removes its own entry releases
// itself; one whose entry stopWorkers took is stopped, waited for and released there.
class WorkerRegistry {
public:
    ~WorkerRegistry() { stopWorkers(); }
    void registerWorker(WorkerEntry entry);
    // Removes and returns the first entry with that id; null when it is gone already.
    std::unique_ptr<ThumbnailFetcher> unregisterWorker(quint32 threadId);
    void stopWorkers();
    std::size_t count() const;

private:
    mutable std::mutex m_lock;
    std::vector<WorkerEntry> m_workers;
};
