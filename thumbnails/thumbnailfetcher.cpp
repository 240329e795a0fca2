#include "thumbnails/thumbnailfetcher.h"

#include "thumbnails/transferloop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

#include <algorithm>

namespace {

quint32 nextWorkerId()
{
    // Ids only have to tell the registry's entries apart; 0 stays free as "no fetcher".
    static std::atomic<quint32> Counter{0};
    quint32 id = ++Counter;
    while (id == 0)
        id = ++Counter;
    return id;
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
    static const QRegularExpression partName(QStringLiteral("^(?:\\d+|x[0-9a-f]{32})\\.jpg\\.(\\d+)-\\d+\\.part$"));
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
                                   DownloadOptions options, ReadyFn thumbnailFailed)
    : m_registry(registry), m_loop(registry.loop()), m_tempPath(std::move(tempPath)),
      m_thumbnailReady(std::move(thumbnailReady)), m_thumbnailFailed(std::move(thumbnailFailed)),
      m_options(std::move(options)), m_id(nextWorkerId())
{
}

ThumbnailFetcher::~ThumbnailFetcher()
{
    // Only reached with the fetcher still in the loop when the owner skipped stopWorkers; never leave
    // the loop holding a released fetcher.
    if (m_started && !m_finished) {
        stop();
        join();
    }
}

void ThumbnailFetcher::enqueue(ThumbnailRequest request)
{
    Q_ASSERT(!started());
    if (m_tempPath.isEmpty())
        return; // no cache folder to fill: nothing is fetched
    m_queue.push_back(std::move(request));
}

void ThumbnailFetcher::start()
{
    if (m_started)
        return;
    m_started = true;
    m_loop.add(this);
}

void ThumbnailFetcher::stop()
{
    m_stopping.store(true);
    // The loop may be waiting on the sockets; wake it so it drops this list now.
    if (m_started)
        m_loop.wake();
}

void ThumbnailFetcher::join()
{
    if (m_started)
        m_loop.waitFinished(this);
}

// ---------------------------------------------------------------------------------- WorkerRegistry

WorkerRegistry::WorkerRegistry() : m_loop(std::make_unique<TransferLoop>(*this)) {}

WorkerRegistry::~WorkerRegistry()
{
    stopWorkers();
}

void WorkerRegistry::registerWorker(WorkerEntry entry)
{
    std::lock_guard guard(m_lock);
    m_workers.push_back(std::move(entry));
}

std::unique_ptr<ThumbnailFetcher> WorkerRegistry::unregisterWorker(quint32 id)
{
    std::lock_guard guard(m_lock);
    const auto it =
        std::find_if(m_workers.begin(), m_workers.end(), [id](const WorkerEntry& entry) { return entry.id == id; });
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
    // Every fetcher is told first, so the loop drops them all in one pass.
    for (WorkerEntry& entry : taken)
        if (entry.worker && entry.worker->started())
            entry.worker->stop();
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
