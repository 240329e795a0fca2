#include "api/platformclient.h"

#include "api/curlinit.h"
#include "api/platformdialect.h"

#include <pugixml.hpp>
#include <system_error>

namespace {

// Loaders kept for the next requests: their connections stay open for them. More than that at once
// are made for the moment and closed after.
constexpr size_t kKeptLoaders = 4;

} // namespace

PlatformClient::PlatformClient(std::shared_ptr<const PlatformDialect> dialect, LoaderOptions options,
                               QString linkScheme, QObject* parent)
    : QObject(parent), m_dialect(std::move(dialect)), m_options(std::move(options)), m_linkScheme(std::move(linkScheme))
{
    qRegisterMetaType<PlatformResult>();
    // Here, on the asking thread, before any worker creates a handle.
    tessalyCurlGlobalInit();
}

void PlatformClient::Request::abort()
{
    aborted = true;
    std::lock_guard lock(loaderLock);
    if (loader)
        loader->wake();
}

PlatformClient::~PlatformClient()
{
    for (auto& [id, request] : m_requests)
        request->abort();
    for (auto& [id, request] : m_requests)
        if (request->thread.joinable())
            request->thread.join();
    // Results the workers posted before they ended are removed with this object's pending events.
}

PlatformClient::RequestId PlatformClient::requestItems(const QByteArray& url, Supersede supersede)
{
    return start(RequestKind::Items, url, supersede);
}

PlatformClient::RequestId PlatformClient::requestCategories(const QByteArray& url, Supersede supersede)
{
    return start(RequestKind::Categories, url, supersede);
}

PlatformClient::RequestId PlatformClient::start(RequestKind kind, const QByteArray& url, Supersede supersede)
{
    if (supersede == Supersede::SameKind)
        for (auto& [id, request] : m_requests)
            if (request->kind == kind)
                request->abort();
    auto request = std::make_unique<Request>();
    request->id = ++m_lastId;
    request->kind = kind;
    request->url = url;
    Request* r = request.get();
    m_requests.emplace(r->id, std::move(request));
    const auto post = [this, id = r->id](PlatformResult result) {
        QMetaObject::invokeMethod(
            this, [this, id, result = std::move(result)]() mutable { deliver(id, std::move(result)); },
            Qt::QueuedConnection);
    };
    try {
        // The result is queued to the client's thread; the destructor joins this thread before the
        // client goes.
        r->thread = std::thread([this, r, post] { post(run(*r)); });
    } catch (const std::system_error& e) {
        post(PlatformResult::failed(QString::fromUtf8(e.what())));
    }
    return r->id;
}

void PlatformClient::abort(RequestId id)
{
    if (const auto it = m_requests.find(id); it != m_requests.end())
        it->second->abort();
}

bool PlatformClient::isPending(RequestId id) const
{
    const auto it = m_requests.find(id);
    return it != m_requests.end() && !it->second->aborted;
}

PlatformResult PlatformClient::run(Request& request)
{
    try {
        std::unique_ptr<DocumentLoader> loader = takeLoader();
        // The loader is the request's for the load, however the load ends.
        struct Lent {
            Request& request;
            Lent(Request& r, DocumentLoader* loader) : request(r) { set(loader); }
            ~Lent() { set(nullptr); }
            void set(DocumentLoader* loader)
            {
                std::lock_guard lock(request.loaderLock);
                request.loader = loader;
            }
        };
        pugi::xml_document doc;
        std::optional<LoadFailure> failure;
        {
            const Lent lent(request, loader.get());
            failure = loader->tryLoad(request.url, doc, &request.aborted);
        }
        giveBackLoader(std::move(loader));
        if (failure) {
            PlatformResult failed = PlatformResult::failed(failure->message, failure->tlsHost, failure->tlsReason);
            failed.httpStatus = failure->httpStatus;
            return failed;
        }
        return request.kind == RequestKind::Items ? m_dialect->itemResult(doc, m_linkScheme)
                                                  : m_dialect->categoryResult(doc);
    } catch (const std::exception& e) {
        // No handle could be made, or memory ran out.
        return PlatformResult::failed(QString::fromUtf8(e.what()));
    }
}

void PlatformClient::deliver(RequestId id, PlatformResult result)
{
    const auto it = m_requests.find(id);
    if (it == m_requests.end())
        return;
    std::unique_ptr<Request> request = std::move(it->second);
    m_requests.erase(it);
    // The worker's last act was to post this: the join is immediate.
    if (request->thread.joinable())
        request->thread.join();
    if (request->aborted)
        return;
    Q_EMIT finished(id, result);
}

std::unique_ptr<DocumentLoader> PlatformClient::takeLoader()
{
    {
        std::lock_guard lock(m_loadersLock);
        if (!m_idleLoaders.empty()) {
            std::unique_ptr<DocumentLoader> loader = std::move(m_idleLoaders.back());
            m_idleLoaders.pop_back();
            return loader;
        }
    }
    return std::make_unique<DocumentLoader>(m_options);
}

void PlatformClient::giveBackLoader(std::unique_ptr<DocumentLoader> loader)
{
    std::lock_guard lock(m_loadersLock);
    if (m_idleLoaders.size() < kKeptLoaders)
        m_idleLoaders.push_back(std::move(loader));
}
