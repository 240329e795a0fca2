#include "thumbnails/thumbnailfetcher.h"

#include "api/curlinit.h"
#include "store/errors.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <curl/curl.h>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

#include <algorithm>
#include <cstdio>

namespace {

quint32 nextWorkerId()
{
    // Ids only have to tell the registry's entries apart; 0 stays free as "no worker".
    static std::atomic<quint32> Counter{0};
    quint32 id = ++Counter;
    while (id == 0)
        id = ++Counter;
    return id;
}

// Picture addresses arrive as the platform wrote them; blanks and non-ASCII letters are escaped for
// the wire, while reserved characters and existing escapes pass unchanged.
QByteArray wireUrl(const QString& address)
{
    return address.toUtf8().toPercentEncoding("!#$%&'()*+,/:;=?@[]");
}

// A body is stored only when it starts with the JPEG start-of-image marker and its header gives an
// image size; the scan data is left to whoever displays the file.
bool isJpeg(const QByteArray& bytes)
{
    if (bytes.size() < 3 || static_cast<uchar>(bytes[0]) != 0xFF || static_cast<uchar>(bytes[1]) != 0xD8 ||
        static_cast<uchar>(bytes[2]) != 0xFF)
        return false;
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&device, QByteArrayLiteral("jpeg"));
    if (!reader.canRead())
        return false;
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty();
}

// Written beside the target under a name of its own and renamed into place, so a reader sees the old
// file, no file, or the whole new one; two workers storing the same id both succeed (the last rename
// wins). Not synced to disk: a cache file has to be whole, not durable, and a sync per picture kept
// the next request waiting for the disk, milliseconds a thumbnail.
bool storeFile(const QString& path, const QByteArray& bytes)
{
    static std::atomic<quint64> Counter{0};
    // The writer's process id in the name tells a stale part file from one being written (sweepStalePartFiles).
    const QString part = path + QStringLiteral(".%1-%2.part").arg(QCoreApplication::applicationPid()).arg(++Counter);
    QFile file(part);
    // NewOnly: never write into someone else's file; the mode is the usual 0666 less the umask.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (written && std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    QFile::remove(part);
    return false;
}

// Whether a process with that id runs now. Where that cannot be asked, every process counts as
// running, so only this process's own part files are swept.
bool processRunning(qint64 pid)
{
#ifdef Q_OS_UNIX
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
#else
    return pid > 0;
#endif
}

} // namespace

void sweepStalePartFiles(const QString& tempPath)
{
    // A crash between writing a part file and renaming it leaves the file behind, and with the cache
    // kept nothing else ever removes it. A part file of another client on the same folder may be in
    // the middle of its write: its process still runs, and it is left alone.
    static const QRegularExpression partName(QStringLiteral("^\\d+\\.jpg\\.(\\d+)-\\d+\\.part$"));
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList names = QDir(tempPath).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = partName.match(name);
        if (!m.hasMatch())
            continue;
        const qint64 writer = m.captured(1).toLongLong();
        if (writer == self || !processRunning(writer))
            QFile::remove(tempPath + name); // failure is ignored: the next start tries again
    }
}

// ---------------------------------------------------------------------------------------- ThumbnailFetcher

ThumbnailFetcher::ThumbnailFetcher(WorkerRegistry& registry, QString tempPath, ReadyFn thumbnailReady,
                                   DownloadOptions options)
    : m_registry(registry), m_tempPath(std::move(tempPath)), m_thumbnailReady(std::move(thumbnailReady)),
      m_options(options), m_id(nextWorkerId())
{
    tessalyCurlGlobalInit();
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!curl || !multi) {
        if (multi)
            curl_multi_cleanup(multi);
        if (curl)
            curl_easy_cleanup(curl);
        throw TessalyError(QStringLiteral("The download client could not be created."));
    }
    m_curl = curl;
    m_multi = multi;

    // Worker threads must not get signals from libcurl's resolver time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 15L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_options.totalTimeoutMs);
    // Refuses at once a body whose announced length is over the cap; Write enforces it otherwise.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_options.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ThumbnailFetcher::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_xferinfo_callback progress = [](void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                                         curl_off_t ulNow) {
        return ThumbnailFetcher::progress(self, dlTotal, dlNow, ulTotal, ulNow);
    };
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Called once a connection is made or reused, just before the request goes out: a time-out
    // without it means the server could not be reached at all.
    curl_prereq_callback prereq = [](void* self, char*, char*, int, int) {
        static_cast<ThumbnailFetcher*>(self)->m_connected = true;
        return int(CURL_PREREQFUNC_OK);
    };
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, prereq);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
}

ThumbnailFetcher::~ThumbnailFetcher()
{
    // Only reached with a running body when the owner skipped stopWorkers; never leave it running.
    if (m_thread.joinable()) {
        shutdown(true);
        m_thread.join();
    }
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

void ThumbnailFetcher::enqueue(ThumbnailRequest request)
{
    Q_ASSERT(!started());
    m_queue.push_back(std::move(request));
}

void ThumbnailFetcher::start()
{
    if (started())
        return;
    std::lock_guard guard(m_startLock);
    m_thread = std::thread(&ThumbnailFetcher::runQueue, this);
}

void ThumbnailFetcher::shutdown(bool stopping)
{
    m_stopping.store(stopping);
    // The body may be waiting on the socket; wake it so it sees m_stopping now rather than at the
    // next progress call.
    if (stopping && m_multi)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void ThumbnailFetcher::join()
{
    if (m_thread.joinable()) {
        m_thread.join();
        m_finished = true;
    }
}

void ThumbnailFetcher::runQueue()
{
    try {
        while (!m_queue.empty()) {
            if (m_stopping.load())
                break;
            const ThumbnailRequest request = std::move(m_queue.front());
            m_queue.pop_front();
            // Anything but digits could name a path outside the cache folder.
            if (!isCacheableId(request.id))
                continue;
            const QString path = m_tempPath + request.id + QStringLiteral(".jpg");
            if (QFileInfo(path).isFile()) {
                if (m_thumbnailReady)
                    m_thumbnailReady(request.id);
                continue;
            }
            const FetchResult fetched = fetch(wireUrl(request.pictureUrl + QStringLiteral("_b.jpg")));
            if (fetched == FetchResult::Unreachable)
                break;
            if (m_stopping.load())
                break;
            // One bad picture costs only its own thumbnail; the rest of the list goes on.
            if (fetched != FetchResult::Ok || !isJpeg(m_buffer) || !storeFile(path, m_buffer))
                continue;
            if (m_thumbnailReady)
                m_thumbnailReady(request.id);
        }
    } catch (...) {
        // A worker ends quietly; the files it stored stay.
    }
    m_queue.clear();
    m_buffer = QByteArray();

    // Whoever holds the entry owns the worker. When stopWorkers took it, it waits for this body and
    // releases the worker; otherwise the worker releases itself and nothing may touch it afterwards.
    std::unique_ptr<ThumbnailFetcher> self = m_registry.unregisterWorker(m_id);
    if (!self)
        return;
    {
        std::lock_guard guard(m_startLock);
        m_thread.detach();
    }
    self.reset();
}

ThumbnailFetcher::FetchResult ThumbnailFetcher::fetch(const QByteArray& url)
{
    CURL* curl = static_cast<CURL*>(m_curl);
    CURLM* multi = static_cast<CURLM*>(m_multi);
    m_buffer.truncate(0);
    // libcurl would guess a scheme and look up a host named like the rest ("_b.jpg" for an empty
    // address); a picture address without its scheme is simply a bad picture.
    const QByteArray scheme = url.left(8).toLower();
    if (!scheme.startsWith("http://") && !scheme.startsWith("https://"))
        return FetchResult::Failed;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    tessalyCurlSecure(curl, url, m_options.caFile);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    m_connected = false;

    // The multi handle keeps the connection between requests and lets Shutdown interrupt a wait.
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        return FetchResult::Failed;
    CURLcode result = CURLE_FAILED_INIT;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                done = true;
            }
        if (done || running == 0)
            break;
        if (m_stopping.load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    curl_multi_remove_handle(multi, curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr); // the buffer ends with this frame

    if (done && result == CURLE_OK)
        return status >= 200 && status < 300 ? FetchResult::Ok : FetchResult::Failed;
    // Only the picture server itself being out of reach ends the list; a redirect target that is
    // down costs just that picture.
    if (redirects == 0) {
        if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY ||
            result == CURLE_COULDNT_CONNECT)
            return FetchResult::Unreachable;
        if (result == CURLE_OPERATION_TIMEDOUT && !m_connected)
            return FetchResult::Unreachable;
        // Every further picture from that server would fail the same checks, one handshake each.
        if (result != CURLE_UNSUPPORTED_PROTOCOL && !tessalyTlsFailure(result, errorText, true).isEmpty())
            return FetchResult::Unreachable;
    }
    return FetchResult::Failed;
}

int ThumbnailFetcher::progress(void* self, long long, long long, long long, long long)
{
    return static_cast<ThumbnailFetcher*>(self)->m_stopping.load(std::memory_order_relaxed) ? 1 : 0;
}

size_t ThumbnailFetcher::write(char* data, size_t size, size_t count, void* self)
{
    auto* worker = static_cast<ThumbnailFetcher*>(self);
    const size_t bytes = size * count;
    if (worker->m_stopping.load(std::memory_order_relaxed))
        return 0;
    if (static_cast<qint64>(worker->m_buffer.size()) + static_cast<qint64>(bytes) > worker->m_options.maxBodyBytes)
        return 0; // libcurl ends the transfer with a write error
    try {
        worker->m_buffer.append(data, static_cast<qsizetype>(bytes));
    } catch (...) {
        return 0; // no exception may cross libcurl's C frames
    }
    return bytes;
}

// ---------------------------------------------------------------------------------- WorkerRegistry

void WorkerRegistry::registerWorker(WorkerEntry entry)
{
    std::lock_guard guard(m_lock);
    m_workers.push_back(std::move(entry));
}

std::unique_ptr<ThumbnailFetcher> WorkerRegistry::unregisterWorker(quint32 threadId)
{
    std::lock_guard guard(m_lock);
    const auto it = std::find_if(m_workers.begin(), m_workers.end(),
                                 [threadId](const WorkerEntry& entry) { return entry.threadId == threadId; });
    if (it == m_workers.end())
        return nullptr;
    std::unique_ptr<ThumbnailFetcher> worker = std::move(it->worker);
    m_workers.erase(it);
    return worker;
}

void WorkerRegistry::stopWorkers()
{
    std::vector<WorkerEntry> taken;
    {
        std::lock_guard guard(m_lock);
        taken.swap(m_workers);
    }
    // Every worker is told first, so their aborts overlap instead of queueing behind each other.
    for (WorkerEntry& entry : taken)
        if (entry.worker && entry.worker->started())
            entry.worker->shutdown(true);
    for (WorkerEntry& entry : taken) {
        // A worker never started is released with its queue; a started one only once its body ended.
        if (entry.worker && entry.worker->started())
            entry.worker->join();
        entry.worker.reset();
    }
}

std::size_t WorkerRegistry::count() const
{
    std::lock_guard guard(m_lock);
    return m_workers.size();
}
