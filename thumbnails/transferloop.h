#pragma once
#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ThumbnailFetcher;
class WorkerRegistry;

// One thread and one libcurl multi handle that fetch the pictures of every started fetcher: at most
// kMaxTransfers at once and kMaxHostConnections connections to one host, connections kept alive from
// one list to the next, HTTP/2 streams multiplexed where the server offers them. Requests start in
// list order, and the most recently started list goes first, so the rows on screen come before the
// rest of a list the user has left.
class TransferLoop {
public:
    static constexpr int kMaxTransfers = 6;
    static constexpr long kMaxHostConnections = 6;
    static constexpr long kKeptConnections = 16;

    explicit TransferLoop(WorkerRegistry& registry);
    // Stops every fetcher still running, then the thread.
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    void add(ThumbnailFetcher* fetcher);
    // Wakes the loop so it sees a fetcher's stop now rather than at the next transfer's progress.
    void wake();
    void waitFinished(ThumbnailFetcher* fetcher);

private:
    struct Transfer;
    // Failed covers one picture (status, size cap, transport error); Unreachable means the server
    // cannot be reached at all, or not securely (its certificate fails the checks), which ends the list.
    enum class FetchResult { Ok, Failed, Unreachable };

    void run();
    void takeAdded();
    void abortDropped();
    void startTransfers();
    bool readFinished();
    void complete(Transfer* transfer, int curlResult);
    void finishFetchers();
    void finish(ThumbnailFetcher* fetcher);
    void release(Transfer* transfer);
    Transfer* idleTransfer();
    static void report(ThumbnailFetcher* fetcher, const QString& id);
    // The picture will not come for that list; nothing is said to a list that was stopped.
    static void reportFailed(ThumbnailFetcher* fetcher, const QString& id);
    // Stopped, or its picture server found out of reach: nothing more is fetched for it.
    static bool isDropped(const ThumbnailFetcher* fetcher);

    WorkerRegistry& m_registry;
    void* m_multi = nullptr;

    std::mutex m_lock;
    std::condition_variable m_finishedChanged;
    std::vector<ThumbnailFetcher*> m_added; // handed to the thread under m_lock
    bool m_quit = false;
    std::thread m_thread;

    // The thread's own:
    std::vector<ThumbnailFetcher*> m_fetchers; // newest first
    std::vector<std::unique_ptr<Transfer>> m_transfers;
    std::vector<Transfer*> m_idle;
    std::vector<Transfer*> m_running;
};
