#include "thumbnails/pictureloader.h"

#include "thumbnails/threadhandoff.h"
#include "thumbnails/thumbnailcache.h"

#include <algorithm>

PictureLoader::PictureLoader(HttpClient& http, QObject* parent) : QObject(parent), m_http(http) {}

PictureLoader::~PictureLoader()
{
    stopAll();
}

ThumbnailFetcher* PictureLoader::newFetcher(const ThumbnailCache* cache, ThumbnailFetcher::ReadyFn ready,
                                            ThumbnailFetcher::ReadyFn failed)
{
    // Ids only have to tell the lists apart; 0 stays free as "no list".
    if (++m_lastId == 0)
        ++m_lastId;
    m_lists.push_back(std::unique_ptr<ThumbnailFetcher>(
        new ThumbnailFetcher(*this, m_lastId, cache, std::move(ready), std::move(failed))));
    return m_lists.back().get();
}

ThumbnailFetcher* PictureLoader::find(quint32 id) const
{
    const auto it = std::find_if(m_lists.begin(), m_lists.end(),
                                 [id](const std::unique_ptr<ThumbnailFetcher>& list) { return list->m_id == id; });
    return it == m_lists.end() ? nullptr : it->get();
}

void PictureLoader::start(ThumbnailFetcher& list, ThumbnailFetcher::Older older)
{
    // A picture already on its way goes on for the new list rather than being asked for again.
    for (auto queued = list.m_queue.begin(); queued != list.m_queue.end();) {
        const QString& id = queued->request.id;
        const auto same = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const auto& entry) {
            return entry.second.id == id && entry.second.cache == list.m_cache && !id.isEmpty();
        });
        if (same == m_transfers.end()) {
            ++queued;
            continue;
        }
        same->second.wanting.push_back(list.m_id);
        ++list.m_inFlight;
        queued = list.m_queue.erase(queued);
    }
    if (older == ThumbnailFetcher::Older::GiveWay) {
        const std::vector<quint32> others = m_order;
        for (const quint32 id : others)
            if (ThumbnailFetcher* other = find(id))
                stop(*other);
    }
    m_order.insert(m_order.begin(), list.m_id);
    startTransfers();
    scheduleSweep();
}

void PictureLoader::stop(ThumbnailFetcher& list)
{
    list.m_reports->stopping = true;
    list.m_queue.clear();
    m_order.erase(std::remove(m_order.begin(), m_order.end(), list.m_id), m_order.end());
    // Its transfers are aborted, except those another list still wants.
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        std::vector<quint32>& wanting = it->second.wanting;
        const auto mine = std::remove(wanting.begin(), wanting.end(), list.m_id);
        list.m_inFlight -= int(wanting.end() - mine);
        wanting.erase(mine, wanting.end());
        if (!wanting.empty()) {
            ++it;
            continue;
        }
        m_http.abort(it->second.request);
        --m_hostTransfers[it->second.host];
        it = m_transfers.erase(it);
    }
    if (list.m_started) {
        startTransfers(); // a host that had its six transfers has room now
        scheduleSweep();
    }
}

void PictureLoader::stopAll()
{
    for (const std::unique_ptr<ThumbnailFetcher>& list : m_lists)
        stop(*list);
    // The pictures being stored end with the files whole; nothing is reported for them.
    m_pool.waitForDone();
    m_order.clear();
    m_lists.clear();
}

void PictureLoader::startTransfers()
{
    // The newest list first; a list whose next picture waits for a busy host lets an older list's
    // pictures on another host go meanwhile.
    bool started = true;
    while (started) {
        started = false;
        for (const quint32 id : m_order) {
            ThumbnailFetcher* list = find(id);
            if (list && startNext(*list)) {
                started = true;
                break;
            }
        }
    }
}

bool PictureLoader::startNext(ThumbnailFetcher& list)
{
    for (auto it = list.m_queue.begin(); it != list.m_queue.end();) {
        const ThumbnailRequest request = it->request;
        const QByteArray url = it->url;
        const QString host = it->host;
        // An item without an id has no thumbnail to keep; an address without its scheme is a bad picture.
        const QByteArray scheme = url.left(8).toLower();
        if (request.id.isEmpty() || (!scheme.startsWith("http://") && !scheme.startsWith("https://")) ||
            list.m_deadHosts.contains(host)) {
            it = list.m_queue.erase(it);
            reportFailed(list, request.id);
            continue;
        }
        if (list.m_cache->contains(request.id)) {
            list.m_queue.erase(it);
            ++list.m_inFlight;
            store(request.id, list.m_cache, QByteArray(), {list.m_id});
            return true;
        }
        const auto same = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const auto& entry) {
            return entry.second.id == request.id && entry.second.cache == list.m_cache;
        });
        if (same != m_transfers.end()) {
            list.m_queue.erase(it);
            same->second.wanting.push_back(list.m_id);
            ++list.m_inFlight;
            return true;
        }
        if (m_hostTransfers[host] >= kMaxHostConnections) {
            ++it; // its host is busy; a picture on another host may go
            continue;
        }
        list.m_queue.erase(it);
        ++list.m_inFlight;
        ++m_hostTransfers[host];
        const quint64 key = ++m_lastTransfer;
        const HttpClient::RequestId transfer = m_http.get(
            url, [this, key](const HttpResult& result) { transferDone(key, result); }, HttpClient::Lane::Pictures);
        m_transfers.emplace(key, Transfer{request.id, list.m_cache, host, transfer, {list.m_id}});
        return true;
    }
    return false;
}

void PictureLoader::transferDone(quint64 key, const HttpResult& result)
{
    const auto it = m_transfers.find(key);
    if (it == m_transfers.end())
        return;
    Transfer transfer = std::move(it->second);
    m_transfers.erase(it);
    --m_hostTransfers[transfer.host];
    if (result.ok()) {
        store(transfer.id, transfer.cache, result.body, transfer.wanting);
    } else {
        for (const quint32 id : transfer.wanting) {
            ThumbnailFetcher* list = find(id);
            if (!list)
                continue;
            // Every further picture of the list from that server would fail the same way.
            if (result.hostUnreachable())
                list->m_deadHosts.insert(transfer.host);
            reportFailed(*list, transfer.id);
        }
        settle(transfer.wanting);
    }
    startTransfers();
}

void PictureLoader::store(const QString& id, const ThumbnailCache* cache, QByteArray body,
                          const std::vector<quint32>& wanting)
{
    std::vector<std::shared_ptr<ThumbnailFetcher::Reports>> reports;
    for (const quint32 list : wanting)
        if (ThumbnailFetcher* fetcher = find(list))
            reports.push_back(fetcher->m_reports);
    threadhandoff::start(m_pool, [this, id, cache, body = std::move(body), wanting, reports = std::move(reports)] {
        bool stored = false;
        try {
            stored = body.isNull() ? cache->contains(id) : cache->store(id, body);
        } catch (...) {
        }
        for (const std::shared_ptr<ThumbnailFetcher::Reports>& report : reports) {
            const ThumbnailFetcher::ReadyFn& fn = stored ? report->ready : report->failed;
            if (!fn || report->stopping)
                continue;
            try {
                fn(id);
            } catch (...) {
                // The owner's function failing costs that one report.
            }
        }
        threadhandoff::post(this, [this, wanting] { settle(wanting); });
    });
}

void PictureLoader::reportFailed(ThumbnailFetcher& list, const QString& id)
{
    if (!list.m_reports->failed || list.m_reports->stopping)
        return;
    try {
        list.m_reports->failed(id);
    } catch (...) {
        // As with a ready report: the owner's function failing costs that one report.
    }
}

void PictureLoader::settle(const std::vector<quint32>& lists)
{
    for (const quint32 id : lists)
        if (ThumbnailFetcher* list = find(id))
            --list->m_inFlight;
    scheduleSweep();
}

void PictureLoader::scheduleSweep()
{
    if (m_sweepScheduled)
        return;
    m_sweepScheduled = true;
    QMetaObject::invokeMethod(this, &PictureLoader::sweep, Qt::QueuedConnection);
}

void PictureLoader::sweep()
{
    m_sweepScheduled = false;
    const auto ended = [](const std::unique_ptr<ThumbnailFetcher>& list) {
        return list->m_started && list->m_queue.empty() && list->m_inFlight == 0;
    };
    for (const std::unique_ptr<ThumbnailFetcher>& list : m_lists)
        if (ended(list))
            m_order.erase(std::remove(m_order.begin(), m_order.end(), list->m_id), m_order.end());
    // Moved out first: a list's functions may hold what releases more.
    std::vector<std::unique_ptr<ThumbnailFetcher>> done;
    for (auto it = m_lists.begin(); it != m_lists.end();) {
        if (ended(*it)) {
            done.push_back(std::move(*it));
            it = m_lists.erase(it);
        } else {
            ++it;
        }
    }
}
