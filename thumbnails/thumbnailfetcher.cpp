#include "thumbnails/thumbnailfetcher.h"

#include <algorithm>
#include <atomic>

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

} // namespace

ThumbnailFetcher::ThumbnailFetcher(WorkerRegistry& registry, const ThumbnailCache* cache, ReadyFn thumbnailReady,
                                   DownloadOptions options, ReadyFn thumbnailFailed)
    : m_registry(registry), m_id(nextWorkerId())
{
    m_job.cache = cache;
    m_job.options = std::move(options);
    m_job.ready = std::move(thumbnailReady);
    m_job.failed = std::move(thumbnailFailed);
}

ThumbnailFetcher::~ThumbnailFetcher()
{
    // Only waits when the owner skipped stopWorkers; never leave the loop with a list nobody owns.
    if (m_list) {
        stop();
        join();
    }
}

void ThumbnailFetcher::enqueue(ThumbnailRequest request)
{
    Q_ASSERT(!started());
    if (!m_job.cache)
        return; // no cache folder to fill: nothing is fetched
    m_job.requests.push_back(std::move(request));
}

void ThumbnailFetcher::start()
{
    if (m_list)
        return;
    m_job.ended = [registry = &m_registry, id = m_id] { registry->unregisterWorker(id); };
    m_list = TransferLoop::newList(std::move(m_job));
    m_registry.loop().add(m_list); // from here the fetcher may end and be released at any time
}

void ThumbnailFetcher::stop()
{
    if (m_list)
        m_registry.loop().stop(*m_list);
    else
        m_job.requests.clear();
}

void ThumbnailFetcher::join()
{
    if (m_list)
        m_registry.loop().waitFinished(*m_list);
}

// ---------------------------------------------------------------------------------- WorkerRegistry

WorkerRegistry::WorkerRegistry() : m_loop(std::make_unique<TransferLoop>()) {}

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
