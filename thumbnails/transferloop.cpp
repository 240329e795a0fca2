#include "thumbnails/transferloop.h"

#include "api/curlinit.h"
#include "store/errors.h"
#include "thumbnails/thumbnailcache.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>

namespace {

// Picture addresses arrive as the platform wrote them; blanks and non-ASCII letters are escaped for
// the wire, while reserved characters and existing escapes pass unchanged.
QByteArray wireUrl(const QString& address)
{
    return address.toUtf8().toPercentEncoding("!#$%&'()*+,/:;=?@[]");
}

} // namespace

struct TransferLoop::List {
    explicit List(Job job) : job(std::move(job)) {}
    Job job; // its requests are the queue: the loop's thread only, once added
    std::atomic<bool> stopping{false};
    // The loop's thread only:
    int inFlight = 0;
    bool unreachable = false; // the picture server could not be reached: the rest is dropped
    // Under the loop's lock: the loop has let go of the list; waitFinished() waits for it.
    bool finished = false;
};

// One picture on its way: an easy handle kept for the next picture once this one is done.
struct TransferLoop::Transfer {
    CURL* curl = nullptr;
    List* list = nullptr;
    QString id;
    QByteArray url;
    QByteArray body;
    bool connected = false; // the request got a connection (new or kept)
    char errorText[CURL_ERROR_SIZE] = {};
    // Other lists (or the same list again) asking for this picture while it is on its way: told when
    // it is stored, and one of them takes the transfer over when its owner is dropped.
    std::vector<List*> waiters;

    ~Transfer()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }

    // Every list that wants the picture has been stopped.
    bool stopping() const
    {
        if (!list || !list->stopping.load(std::memory_order_relaxed))
            return false;
        return std::all_of(waiters.begin(), waiters.end(),
                           [](const List* waiter) { return waiter->stopping.load(std::memory_order_relaxed); });
    }

    static size_t write(char* data, size_t size, size_t count, void* self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        if (transfer->stopping())
            return 0;
        if (static_cast<qint64>(transfer->body.size()) + static_cast<qint64>(bytes) >
            transfer->list->job.options.maxBodyBytes)
            return 0; // libcurl ends the transfer with a write error
        try {
            transfer->body.append(data, static_cast<qsizetype>(bytes));
        } catch (...) {
            return 0; // no exception may cross libcurl's C frames
        }
        return bytes;
    }
};

TransferLoop::TransferLoop()
{
    tessalyCurlGlobalInit();
    CURLM* multi = curl_multi_init();
    if (!multi)
        throw TessalyError(QStringLiteral("The download client could not be created."));
    m_multi = multi;
    // A browser's habit: six connections to one host. HTTP/2 streams share one connection
    // (CURLPIPE_MULTIPLEX is libcurl's default, set here so it stays so).
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // Idle connections are kept for the next list, whether or not a transfer is running; by default
    // libcurl keeps four for each transfer it holds at the time.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
}

TransferLoop::~TransferLoop()
{
    {
        std::lock_guard guard(m_lock);
        m_quit = true;
    }
    if (m_thread.joinable()) {
        wake();
        m_thread.join();
    }
    for (Transfer* transfer : m_running)
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), transfer->curl);
    m_running.clear();
    m_idle.clear();
    m_transfers.clear(); // the easy handles go before the multi handle that held their connections
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

std::shared_ptr<TransferLoop::List> TransferLoop::newList(Job job)
{
    return std::make_shared<List>(std::move(job));
}

void TransferLoop::add(std::shared_ptr<List> list)
{
    {
        std::lock_guard guard(m_lock);
        m_added.push_back(std::move(list));
        if (!m_thread.joinable())
            m_thread = std::thread(&TransferLoop::run, this);
    }
    wake();
}

void TransferLoop::stop(List& list)
{
    list.stopping.store(true);
    // The loop may be waiting on the sockets; wake it so it drops the list now.
    wake();
}

void TransferLoop::wake()
{
    curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void TransferLoop::waitFinished(List& list)
{
    std::unique_lock guard(m_lock);
    m_finishedChanged.wait(guard, [&list] { return list.finished; });
}

void TransferLoop::run()
{
    CURLM* multi = static_cast<CURLM*>(m_multi);
    for (;;) {
        takeAdded();
        // A new list first finds the pictures already on their way, so that a transfer of a list
        // that was stopped meanwhile goes on for it rather than being dropped and asked for again.
        startTransfers();
        abortDropped();
        startTransfers();
        finishLists();
        {
            std::lock_guard guard(m_lock);
            if (m_quit && m_lists.empty() && m_added.empty())
                break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        // A finished picture frees a place: the next request goes out at once.
        if (readFinished())
            continue;
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

void TransferLoop::takeAdded()
{
    std::vector<std::shared_ptr<List>> added;
    bool quit = false;
    {
        std::lock_guard guard(m_lock);
        added.swap(m_added);
        quit = m_quit;
    }
    // The newest list first; among lists added together, the one added last.
    for (std::shared_ptr<List>& list : added)
        m_lists.insert(m_lists.begin(), std::move(list));
    if (quit)
        for (const std::shared_ptr<List>& list : m_lists)
            list->stopping.store(true);
}

bool TransferLoop::isDropped(const List& list)
{
    return list.stopping.load() || list.unreachable;
}

void TransferLoop::abortDropped()
{
    for (auto it = m_running.begin(); it != m_running.end();) {
        Transfer* transfer = *it;
        std::vector<List*>& waiters = transfer->waiters;
        for (auto w = waiters.begin(); w != waiters.end();) {
            if (isDropped(**w)) {
                --(*w)->inFlight;
                reportFailed(**w, transfer->id);
                w = waiters.erase(w);
            } else {
                ++w;
            }
        }
        if (!isDropped(*transfer->list)) {
            ++it;
            continue;
        }
        --transfer->list->inFlight;
        reportFailed(*transfer->list, transfer->id);
        if (!waiters.empty()) {
            // The picture is still wanted: the transfer goes on for a list that waits for it.
            transfer->list = waiters.front();
            waiters.erase(waiters.begin());
            ++it;
            continue;
        }
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), transfer->curl);
        it = m_running.erase(it);
        release(transfer);
    }
}

void TransferLoop::startTransfers()
{
    while (m_running.size() < std::size_t(kMaxTransfers)) {
        const auto next = std::find_if(m_lists.begin(), m_lists.end(), [](const std::shared_ptr<List>& list) {
            return !isDropped(*list) && !list->job.requests.empty();
        });
        if (next == m_lists.end())
            return;
        List& list = **next;
        const ThumbnailCache& cache = *list.job.cache;
        const ThumbnailRequest request = std::move(list.job.requests.front());
        list.job.requests.pop_front();
        // An item without an id has no thumbnail to keep.
        if (request.id.isEmpty()) {
            reportFailed(list, request.id);
            continue;
        }
        if (cache.contains(request.id)) {
            report(list, request.id);
            continue;
        }
        const auto same = std::find_if(m_running.begin(), m_running.end(), [&](const Transfer* transfer) {
            return transfer->id == request.id && transfer->list->job.cache == &cache;
        });
        if (same != m_running.end()) {
            (*same)->waiters.push_back(&list);
            ++list.inFlight;
            continue;
        }
        const QByteArray url = wireUrl(thumbnailAddress(request.pictureUrl, request.sizeSuffix));
        // libcurl would guess a scheme and look up a host named like the rest ("_b.jpg" for an empty
        // address); a picture address without its scheme is simply a bad picture.
        const QByteArray scheme = url.left(8).toLower();
        if (!scheme.startsWith("http://") && !scheme.startsWith("https://")) {
            reportFailed(list, request.id);
            continue;
        }
        Transfer* transfer = idleTransfer();
        if (!transfer) {
            list.job.requests.push_front(request); // tried again when a transfer ends
            return;
        }
        transfer->list = &list;
        transfer->id = request.id;
        transfer->url = url;
        transfer->body.truncate(0);
        transfer->connected = false;
        transfer->errorText[0] = '\0';
        const DownloadOptions& options = list.job.options;
        CURL* curl = transfer->curl;
        curl_easy_setopt(curl, CURLOPT_URL, transfer->url.constData());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
        // Refuses at once a body whose announced length is over the cap; write() enforces it otherwise.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
        // Over TLS, wait for the first connection to learn whether it carries HTTP/2 streams rather
        // than opening more at once; plain HTTP never multiplexes, so it does not wait.
        curl_easy_setopt(curl, CURLOPT_PIPEWAIT, scheme.startsWith("https://") ? 1L : 0L);
        tessalyCurlSecure(curl, transfer->url, options.caFile);
        if (curl_multi_add_handle(static_cast<CURLM*>(m_multi), curl) != CURLM_OK) {
            release(transfer);
            reportFailed(list, request.id); // costs this picture only
            continue;
        }
        ++list.inFlight;
        m_running.push_back(transfer);
    }
}

bool TransferLoop::readFinished()
{
    bool any = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(static_cast<CURLM*>(m_multi), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const auto it = std::find_if(m_running.begin(), m_running.end(),
                                     [curl = message->easy_handle](Transfer* t) { return t->curl == curl; });
        if (it == m_running.end())
            continue;
        Transfer* transfer = *it;
        const CURLcode result = message->data.result; // the message is gone once the handle is removed
        m_running.erase(it);
        complete(transfer, result);
        any = true;
    }
    return any;
}

void TransferLoop::complete(Transfer* transfer, int curlResult)
{
    CURL* curl = transfer->curl;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    curl_multi_remove_handle(static_cast<CURLM*>(m_multi), curl);
    List& list = *transfer->list;
    --list.inFlight;
    for (List* waiter : transfer->waiters)
        --waiter->inFlight;

    FetchResult result = FetchResult::Failed;
    if (curlResult == CURLE_OK) {
        if (status >= 200 && status < 300)
            result = FetchResult::Ok;
    } else if (redirects == 0) {
        // Only the picture server itself being out of reach ends the list; a redirect target that is
        // down costs just that picture.
        if (curlResult == CURLE_COULDNT_RESOLVE_HOST || curlResult == CURLE_COULDNT_RESOLVE_PROXY ||
            curlResult == CURLE_COULDNT_CONNECT)
            result = FetchResult::Unreachable;
        else if (curlResult == CURLE_OPERATION_TIMEDOUT && !transfer->connected)
            result = FetchResult::Unreachable;
        // Every further picture from that server would fail the same checks, one handshake each.
        else if (curlResult != CURLE_UNSUPPORTED_PROTOCOL &&
                 !tessalyTlsFailure(curlResult, transfer->errorText, true).isEmpty())
            result = FetchResult::Unreachable;
    }

    bool stored = false;
    if (result == FetchResult::Unreachable) {
        list.unreachable = true;
        // The rest of the list is not asked for: none of its pictures will come.
        for (const ThumbnailRequest& request : list.job.requests)
            reportFailed(list, request.id);
        list.job.requests.clear();
    } else if (result == FetchResult::Ok && !transfer->stopping()) {
        // One bad picture costs only its own thumbnail; the rest of the list goes on.
        try {
            stored = list.job.cache->store(transfer->id, transfer->body);
        } catch (...) {
        }
    }
    // Every list that wanted the picture hears how it ended, except a stopped one.
    for (List* wanting : transfer->waiters)
        stored ? report(*wanting, transfer->id) : reportFailed(*wanting, transfer->id);
    stored ? report(list, transfer->id) : reportFailed(list, transfer->id);
    release(transfer);
}

void TransferLoop::finishLists()
{
    for (std::size_t i = 0; i < m_lists.size();) {
        List& list = *m_lists[i];
        const bool done = isDropped(list) || list.job.requests.empty();
        if (done && list.inFlight == 0) {
            const std::shared_ptr<List> ended = std::move(m_lists[i]);
            m_lists.erase(m_lists.begin() + std::ptrdiff_t(i));
            finish(*ended);
        } else {
            ++i;
        }
    }
}

void TransferLoop::finish(List& list)
{
    const std::function<void()> ended = std::move(list.job.ended);
    // The owner's functions are released before anyone hears that the list has ended.
    list.job = {};
    {
        std::lock_guard guard(m_lock);
        list.finished = true;
    }
    m_finishedChanged.notify_all();
    if (ended)
        ended(); // may release the owner of the list
}

void TransferLoop::release(Transfer* transfer)
{
    transfer->list = nullptr;
    transfer->waiters.clear();
    // A thumbnail is small; a body that grew large is not kept for the next picture.
    if (transfer->body.capacity() > 256 * 1024)
        transfer->body = QByteArray();
    m_idle.push_back(transfer);
}

TransferLoop::Transfer* TransferLoop::idleTransfer()
{
    if (!m_idle.empty()) {
        Transfer* transfer = m_idle.back();
        m_idle.pop_back();
        return transfer;
    }
    auto transfer = std::make_unique<Transfer>();
    CURL* curl = curl_easy_init();
    if (!curl)
        return nullptr;
    transfer->curl = curl;
    // The loop's thread must not get signals from libcurl's resolver time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 15L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_xferinfo_callback progress = [](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(self)->stopping() ? 1 : 0;
    };
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer.get());
    // Called once a connection is made or reused, just before the request goes out: a time-out
    // without it means the server could not be reached at all.
    curl_prereq_callback prereq = [](void* self, char*, char*, int, int) {
        static_cast<Transfer*>(self)->connected = true;
        return int(CURL_PREREQFUNC_OK);
    };
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, prereq);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, transfer.get());
    m_transfers.push_back(std::move(transfer));
    return m_transfers.back().get();
}

void TransferLoop::reportFailed(List& list, const QString& id)
{
    if (!list.job.failed || list.stopping.load())
        return;
    try {
        list.job.failed(id);
    } catch (...) {
        // As with a ready report: the owner's function failing costs that one report.
    }
}

void TransferLoop::report(List& list, const QString& id)
{
    if (!list.job.ready || list.stopping.load())
        return;
    try {
        list.job.ready(id);
    } catch (...) {
        // The owner's function failing costs that one report.
    }
}
