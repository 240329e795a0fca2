#include "api/platformclient.h"

#include "api/platformdialect.h"

#include <pugixml.hpp>

PlatformClient::PlatformClient(std::shared_ptr<const PlatformDialect> dialect, HttpClient& http, QString gatewayOrigin,
                               QObject* parent)
    : QObject(parent), m_dialect(std::move(dialect)), m_http(http), m_gatewayOrigin(std::move(gatewayOrigin))
{
    qRegisterMetaType<PlatformResult>();
}

PlatformClient::PlatformClient(std::shared_ptr<const PlatformDialect> dialect, NetworkLimits limits,
                               QString gatewayOrigin, QObject* parent)
    : QObject(parent), m_dialect(std::move(dialect)), m_ownHttp(std::make_unique<HttpClient>(std::move(limits))),
      m_http(*m_ownHttp), m_gatewayOrigin(std::move(gatewayOrigin))
{
    qRegisterMetaType<PlatformResult>();
}

PlatformClient::~PlatformClient()
{
    for (const auto& [id, request] : m_requests)
        m_http.abort(request.transfer);
}

PlatformClient::RequestId PlatformClient::requestItems(const QByteArray& url, Supersede supersede)
{
    return start(RequestKind::Items, url, supersede);
}

PlatformClient::RequestId PlatformClient::requestCategories(const QByteArray& url, Supersede supersede)
{
    return start(RequestKind::Categories, url, supersede);
}

PlatformClient::RequestId PlatformClient::requestSharePassword(const QByteArray& url)
{
    return start(RequestKind::SharePassword, url, Supersede::None);
}

PlatformClient::RequestId PlatformClient::requestPrices(const QByteArray& url, Supersede supersede)
{
    return start(RequestKind::Prices, url, supersede);
}

PlatformClient::RequestId PlatformClient::start(RequestKind kind, const QByteArray& url, Supersede supersede)
{
    if (supersede == Supersede::SameKind) {
        for (auto it = m_requests.begin(); it != m_requests.end();) {
            if (it->second.kind == kind) {
                m_http.abort(it->second.transfer);
                it = m_requests.erase(it);
            } else {
                ++it;
            }
        }
    }
    const RequestId id = ++m_lastId;
    // The client calls back on this thread once the answer is whole, never from within get.
    const HttpClient::RequestId transfer = m_http.get(url, [this, id, kind, url](const HttpResult& http) {
        if (m_requests.count(id) == 0)
            return;
        m_requests.erase(id);
        Q_EMIT finished(id, read(kind, http, url));
    });
    m_requests.emplace(id, Request{kind, transfer});
    return id;
}

void PlatformClient::abort(RequestId id)
{
    const auto it = m_requests.find(id);
    if (it == m_requests.end())
        return;
    m_http.abort(it->second.transfer);
    m_requests.erase(it);
}

PlatformResult PlatformClient::read(RequestKind kind, const HttpResult& http, const QByteArray& url) const
{
    if (!http.ok())
        return PlatformResult::failed(http);
    try {
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = doc.load_buffer(http.body.constData(), size_t(http.body.size()));
        if (!parsed)
            return PlatformResult::failed(
                QStringLiteral("The answer from %1 is not well-formed XML: %2 at byte %3.")
                    .arg(HttpClient::shownAddress(url), QString::fromUtf8(parsed.description()))
                    .arg(parsed.offset));
        switch (kind) {
        case RequestKind::Items:
            return m_dialect->itemResult(doc, m_gatewayOrigin);
        case RequestKind::Categories:
            return m_dialect->categoryResult(doc);
        case RequestKind::Prices:
            return m_dialect->priceResult(doc);
        case RequestKind::SharePassword:
            break;
        }
        return m_dialect->sharePasswordResult(doc);
    } catch (const std::exception& e) {
        // Memory ran out, or a reader gave up.
        return PlatformResult::failed(QString::fromUtf8(e.what()));
    }
}
