#pragma once
#include "store/records.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ThumbnailCache;

// Limits of the HTTP client for one list's pictures.
struct DownloadOptions {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // A PEM bundle trusted for https in place of the system's authorities; empty: the system's.
    QByteArray caFile;
};

// One thread and one libcurl multi handle that fetch the pictures of every list handed to it: at most
// kMaxTransfers at once and kMaxHostConnections connections to one host, connections kept alive from
// one list to the next, HTTP/2 streams multiplexed where the server offers them. Requests start in
// list order, and the most recently added list goes first, so the rows on screen come before the
// rest of a list the user has left. What a transfer brings is handed to the list's cache, which
// decides whether it is a picture to keep.
class TransferLoop {
public:
    static constexpr int kMaxTransfers = 6;
    static constexpr long kMaxHostConnections = 6;
    static constexpr long kKeptConnections = 16;

    using ReportFn = std::function<void(const QString& id)>;

    // One list's pictures as handed to the loop. The functions are called on the loop's thread: ready
    // when a picture is in the cache, failed when it will not come (a bad address, an error status, a
    // body the cache refuses or over the size cap, a time-out, a server out of reach), neither for a
    // stopped list; ended once, last, when the loop has let go of the list and its functions.
    struct Job {
        std::deque<ThumbnailRequest> requests; // in list order
        const ThumbnailCache* cache = nullptr; // where the pictures go; outlives the job
        DownloadOptions options;
        ReportFn ready;
        ReportFn failed;
        std::function<void()> ended;
    };
    // A list in the loop, to stop it and wait for it.
    struct List;
    static std::shared_ptr<List> newList(Job job);

    TransferLoop();
    // Stops every list still running, then the thread.
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // Hands a list to the loop; from then on the loop may let go of it at any time.
    void add(std::shared_ptr<List> list);
    // Drops the rest of the list and aborts its transfers at once; nothing more is reported for it.
    void stop(List& list);
    // Waits until the loop has let go of the list.
    void waitFinished(List& list);

private:
    struct Transfer;
    // Failed covers one picture (status, size cap, transport error); Unreachable means the server
    // cannot be reached at all, or not securely (its certificate fails the checks), which ends the list.
    enum class FetchResult { Ok, Failed, Unreachable };

    void wake();
    void run();
    void takeAdded();
    void abortDropped();
    void startTransfers();
    bool readFinished();
    void complete(Transfer* transfer, int curlResult);
    void finishLists();
    void finish(List& list);
    void release(Transfer* transfer);
    Transfer* idleTransfer();
    static void report(List& list, const QString& id);
    // The picture will not come for that list; nothing is said to a list that was stopped.
    static void reportFailed(List& list, const QString& id);
    // Stopped, or its picture server found out of reach: nothing more is fetched for it.
    static bool isDropped(const List& list);

    void* m_multi = nullptr;

    std::mutex m_lock;
    std::condition_variable m_finishedChanged;
    std::vector<std::shared_ptr<List>> m_added; // handed to the thread under m_lock
    bool m_quit = false;
    std::thread m_thread;

    // The thread's own:
    std::vector<std::shared_ptr<List>> m_lists; // newest first
    std::vector<std::unique_ptr<Transfer>> m_transfers;
    std::vector<Transfer*> m_idle;
    std::vector<Transfer*> m_running;
};
