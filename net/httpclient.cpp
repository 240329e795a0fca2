#include "net/httpclient.h"

#include <QEventLoop>
#include <QFile>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

struct HttpClient::Request {
    QByteArray url; // as the caller built it, for messages
    // Null while the host's addresses are looked up, before anything is sent.
    QNetworkReply* reply = nullptr;
    DoneFn done;
    Lane lane = Lane::Documents;
    // Whether every address on the way is checked against the picture hosts.
    bool guarded = false;
    // Where the request is now: the address asked for, then each redirect's target.
    QUrl current;
    // The host lookup under way, -1 when there is none.
    int lookup = -1;
    // Released with the request, later: a timer may be what ends it.
    QTimer* total = nullptr;
    QTimer* connect = nullptr;
    QByteArray body;
    int redirects = 0;
    QList<QSslError> sslErrors;
};

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// The reason a secure connection was refused, in words the user can act on.
QString tlsReason(const QList<QSslError>& errors, const QString& handshakeError)
{
    for (const QSslError& error : errors)
        if (error.error() == QSslError::HostNameMismatch)
            return QStringLiteral("host name does not match");
    if (!errors.isEmpty())
        return QStringLiteral("certificate not trusted");
    return handshakeError;
}

} // namespace

HttpClient::HttpClient(NetworkLimits limits, QObject* parent)
    : QObject(parent), m_limits(std::move(limits)), m_documents(new QNetworkAccessManager(this)),
      m_pictures(new QNetworkAccessManager(this))
{
    // The proxy the user set for the desktop (http_proxy, https_proxy and no_proxy included), as other
    // desktop programs take it.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    for (QNetworkAccessManager* manager : {m_documents, m_pictures})
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient()
{
    for (auto& [id, request] : m_requests) {
        release(*request);
        if (request->reply)
            request->reply->abort();
    }
    m_requests.clear();
}

void HttpClient::setLimits(NetworkLimits limits)
{
    m_limits = std::move(limits);
    m_ssl.reset();
}

void HttpClient::makeSslConfiguration()
{
    // Made for the first secure request: the TLS library is loaded then, not at the program's start.
    if (m_ssl)
        return;
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_bundleProblem.clear();
    if (m_limits.caFile.isEmpty())
        return;
    QFile bundle(m_limits.caFile);
    if (!bundle.open(QIODevice::ReadOnly)) {
        m_bundleProblem = QStringLiteral("the trusted certificate bundle cannot be used: %1: %2")
                              .arg(m_limits.caFile, bundle.errorString());
        return;
    }
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(bundle.readAll(), QSsl::Pem);
    if (authorities.isEmpty()) {
        m_bundleProblem = QStringLiteral("the trusted certificate bundle cannot be used: %1 holds no certificate")
                              .arg(m_limits.caFile);
        return;
    }
    // The bundle alone: setting the authorities also stops Qt from loading the system's on demand, which
    // would let every authority the system trusts vouch for the server.
    m_ssl->setCaCertificates(authorities);
}

QByteArray HttpClient::wireUrl(const QByteArray& url)
{
    static const char Hex[] = "0123456789ABCDEF";
    QByteArray wire;
    wire.reserve(url.size());
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            wire += '%';
            wire += Hex[byte >> 4];
            wire += Hex[byte & 0x0F];
        } else {
            wire += c;
        }
    }
    return wire;
}

QString HttpClient::shownAddress(const QByteArray& url)
{
    const qsizetype mark = url.indexOf('?');
    return QString::fromUtf8(mark < 0 ? url : url.left(mark));
}

QString HttpClient::hostOf(const QByteArray& url)
{
    const QUrl parsed = QUrl::fromEncoded(wireUrl(url));
    const QString host = parsed.host();
    if (host.isEmpty())
        return QString::fromUtf8(url);
    return parsed.port() < 0 ? host : host + u':' + QString::number(parsed.port());
}

HttpClient::RequestId HttpClient::get(const QByteArray& url, DoneFn done, Lane lane)
{
    const RequestId id = ++m_lastId;
    const QByteArray wire = wireUrl(url);
    const QUrl address = QUrl::fromEncoded(wire);
    const QString scheme = address.scheme().toLower();
    const bool secure = scheme == u"https";
    // A plain request may be redirected to https: it carries the same checks.
    const bool checked = secure || !m_limits.caFile.isEmpty();
    if (checked)
        makeSslConfiguration();
    const bool guarded = lane == Lane::Pictures && !m_limits.pictureHosts.isUnrestricted();
    QString refusal;
    NetworkFailure failure = NetworkFailure::NoAnswer;
    if ((scheme != u"http" && !secure) || address.host().isEmpty()) {
        refusal = QStringLiteral("Could not load %1: not an http or https address").arg(shownAddress(url));
    } else if (const QString why = guarded ? m_limits.pictureHosts.refusal(address) : QString(); !why.isEmpty()) {
        refusal = QStringLiteral("Refused to load %1: %2").arg(shownAddress(url), why);
        failure = NetworkFailure::HostRefused;
    } else if (secure && !m_bundleProblem.isEmpty()) {
        refusal = QStringLiteral("The secure connection to %1 failed: %2.").arg(hostOf(url), m_bundleProblem);
        failure = NetworkFailure::Tls;
    }
    if (!refusal.isEmpty()) {
        // Never before get returns: the caller has the id first.
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), failure, refusal, host = hostOf(url), bundle = m_bundleProblem] {
                HttpResult result;
                result.failure = failure;
                result.message = refusal;
                if (failure == NetworkFailure::Tls) {
                    result.tlsHost = host;
                    result.tlsReason = bundle;
                    result.connectionFailed = true;
                }
                done(result);
            },
            Qt::QueuedConnection);
        return id;
    }

    QNetworkRequest request(address);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Tessaly/0.1"));
    // Nothing the servers set is kept or sent back.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // A guarded request's redirects wait for the check of their target (see redirected).
    if (guarded)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (checked)
        request.setSslConfiguration(*m_ssl);

    auto pending = std::make_unique<Request>();
    Request* r = pending.get();
    r->url = url;
    r->done = std::move(done);
    r->lane = lane;
    r->guarded = guarded;
    r->current = address;
    m_requests.emplace(id, std::move(pending));

    // The total time-out covers the look-up of the host too.
    r->total = new QTimer(this);
    r->total->setSingleShot(true);
    QObject::connect(r->total, &QTimer::timeout, this, [this, id] { fail(id, NetworkFailure::TimedOut); });
    r->total->start(m_limits.totalTimeoutMs);
    r->connect = new QTimer(this);
    r->connect->setSingleShot(true);
    QObject::connect(r->connect, &QTimer::timeout, this,
                     [this, id] { fail(id, NetworkFailure::TimedOut, Stage::Connecting); });
    verify(id, address, [this, id, request] { send(id, request); });
    return id;
}

void HttpClient::verify(RequestId id, const QUrl& address, std::function<void()> next)
{
    const auto found = m_requests.find(id);
    if (found == m_requests.end())
        return;
    Request* r = found->second.get();
    if (const QString why = r->guarded ? m_limits.pictureHosts.refusal(address) : QString(); !why.isEmpty()) {
        refuse(id, QStringLiteral("Refused to load %1: %2").arg(shownAddress(address.toEncoded()), why));
        return;
    }
    if (!r->guarded || !m_limits.pictureHosts.needsLookup(address)) {
        next();
        return;
    }
    // A trusted name may still lead into the local network: its addresses are looked up and checked
    // first. The connection then takes them from the same look-up, which Qt keeps for a minute, so a
    // name cannot answer one address to the check and another to the connection.
    r->lookup =
        QHostInfo::lookupHost(address.host(), this, [this, id, address, next = std::move(next)](const QHostInfo& info) {
            const auto it = m_requests.find(id);
            if (it == m_requests.end())
                return;
            it->second->lookup = -1;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                std::unique_ptr<Request> request = stop(id);
                HttpResult result;
                result.failure = NetworkFailure::NoAnswer;
                result.redirects = request->redirects;
                result.connectionFailed = true;
                result.message =
                    QStringLiteral("Could not load %1: %2").arg(shownAddress(address.toEncoded()), info.errorString());
                deliver(std::move(request), std::move(result));
                return;
            }
            for (const QHostAddress& ip : info.addresses())
                if (!TrustedHosts::isPublicAddress(ip)) {
                    refuse(id, QStringLiteral("Refused to load %1: %2 leads to the local or private address %3")
                                   .arg(shownAddress(address.toEncoded()), address.host(), ip.toString()));
                    return;
                }
            next();
        });
}

void HttpClient::refuse(RequestId id, const QString& message)
{
    std::unique_ptr<Request> request = stop(id);
    if (!request)
        return;
    HttpResult result;
    result.failure = NetworkFailure::HostRefused;
    result.redirects = request->redirects;
    result.message = message;
    deliver(std::move(request), std::move(result));
}

void HttpClient::send(RequestId id, const QNetworkRequest& request)
{
    const auto found = m_requests.find(id);
    if (found == m_requests.end())
        return;
    Request* r = found->second.get();
    r->reply = (r->lane == Lane::Pictures ? m_pictures : m_documents)->get(request);
    QNetworkReply* reply = r->reply;
    // The connect time-out runs from the moment a new connection is begun to the request going out on
    // it; a request sent on a kept connection never starts it.
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, this,
                     [r, ms = m_limits.connectTimeoutMs] { r->connect->start(ms); });
    QObject::connect(reply, &QNetworkReply::requestSent, this, [r] { r->connect->stop(); });
    QObject::connect(reply, &QNetworkReply::redirected, this, [this, id, r](const QUrl& target) {
        ++r->redirects;
        if (!r->guarded)
            return;
        const QUrl next = r->current.resolved(target);
        if (r->current.scheme().toLower() == u"https" && next.scheme().toLower() != u"https") {
            std::unique_ptr<Request> request = stop(id);
            HttpResult result;
            result.failure = NetworkFailure::RedirectRefused;
            result.redirects = request->redirects;
            result.tlsHost = hostOf(request->url);
            result.tlsReason = QStringLiteral("redirect from https to plain http refused");
            result.message =
                QStringLiteral("The secure connection to %1 failed: %2.").arg(result.tlsHost, result.tlsReason);
            deliver(std::move(request), std::move(result));
            return;
        }
        r->current = next;
        QPointer<QNetworkReply> reply = r->reply;
        verify(id, next, [reply] {
            if (reply)
                Q_EMIT reply->redirectAllowed();
        });
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, this,
                     [r](const QList<QSslError>& errors) { r->sslErrors += errors; });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, id, reply] {
        // A body announced over the cap is refused before it comes.
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (known && isSuccess(status) && length > m_limits.maxBodyBytes)
            fail(id, NetworkFailure::TooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, id, r, reply] {
        r->body += reply->readAll();
        // A body without a declared length can still run past the cap; stop it here.
        if (r->body.size() > m_limits.maxBodyBytes)
            fail(id, NetworkFailure::TooLarge);
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, id] { finish(id); });
}

std::unique_ptr<HttpClient::Request> HttpClient::take(RequestId id)
{
    const auto it = m_requests.find(id);
    if (it == m_requests.end())
        return nullptr;
    std::unique_ptr<Request> request = std::move(it->second);
    m_requests.erase(it);
    return request;
}

std::unique_ptr<HttpClient::Request> HttpClient::stop(RequestId id)
{
    std::unique_ptr<Request> request = take(id);
    if (request) {
        release(*request);
        if (request->reply)
            request->reply->abort();
    }
    return request;
}

void HttpClient::abort(RequestId id)
{
    stop(id);
}

void HttpClient::fail(RequestId id, NetworkFailure failure, Stage stage)
{
    std::unique_ptr<Request> request = stop(id);
    if (!request)
        return;
    const QString address = shownAddress(request->url);
    HttpResult result;
    result.failure = failure;
    result.redirects = request->redirects;
    if (request->reply)
        result.httpStatus = request->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (failure == NetworkFailure::TooLarge) {
        result.message =
            QStringLiteral("The answer from %1 is larger than %2 bytes.").arg(address).arg(m_limits.maxBodyBytes);
    } else if (stage == Stage::Connecting) {
        // No connection at all: the server is out of reach.
        result.connectionFailed = true;
        result.message = QStringLiteral("Timed out loading %1: no connection within %2 ms")
                             .arg(address)
                             .arg(m_limits.connectTimeoutMs);
    } else {
        result.message = QStringLiteral("Timed out loading %1: no whole answer within %2 ms")
                             .arg(address)
                             .arg(m_limits.totalTimeoutMs);
    }
    deliver(std::move(request), std::move(result));
}

void HttpClient::finish(RequestId id)
{
    std::unique_ptr<Request> request = take(id);
    if (!request)
        return;
    HttpResult result = resultOf(*request);
    deliver(std::move(request), std::move(result));
}

HttpResult HttpClient::resultOf(Request& r)
{
    QNetworkReply* reply = r.reply;
    HttpResult result;
    result.redirects = r.redirects;
    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString address = shownAddress(r.url);
    const QNetworkReply::NetworkError error = reply->error();
    const auto failed = [&](NetworkFailure failure, const QString& message) {
        result.failure = failure;
        result.message = message;
        return result;
    };
    switch (error) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::InsecureRedirectError:
        // Handing the answer to plain HTTP would give it to anyone on the way: a refusal of the secure
        // connection, told as one.
        result.tlsHost = hostOf(r.url);
        result.tlsReason = QStringLiteral("redirect from https to plain http refused");
        return failed(NetworkFailure::RedirectRefused,
                      QStringLiteral("The secure connection to %1 failed: %2.").arg(result.tlsHost, result.tlsReason));
    case QNetworkReply::TooManyRedirectsError:
        return failed(
            NetworkFailure::RedirectRefused,
            QStringLiteral("Could not load %1: more than %2 redirects").arg(address).arg(m_limits.maxRedirects));
    case QNetworkReply::SslHandshakeFailedError:
        result.tlsHost = r.redirects == 0 ? hostOf(r.url) : hostOf(reply->url().toEncoded());
        result.tlsReason = tlsReason(r.sslErrors, reply->errorString());
        result.sslErrors = r.sslErrors;
        result.connectionFailed = true;
        return failed(NetworkFailure::Tls,
                      QStringLiteral("The secure connection to %1 failed: %2.").arg(result.tlsHost, result.tlsReason));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        result.connectionFailed = true;
        return failed(NetworkFailure::NoAnswer,
                      QStringLiteral("Could not load %1: %2").arg(address, reply->errorString()));
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return failed(NetworkFailure::TimedOut,
                      QStringLiteral("Timed out loading %1: %2").arg(address, reply->errorString()));
    case QNetworkReply::OperationCanceledError:
        return failed(NetworkFailure::Aborted, QStringLiteral("Loading %1 was aborted.").arg(address));
    default:
        // An error status is the server's answer, whatever Qt calls it.
        if (result.httpStatus != 0 && !isSuccess(result.httpStatus))
            return failed(NetworkFailure::HttpStatus,
                          QStringLiteral("%1 answered with HTTP status %2.").arg(address).arg(result.httpStatus));
        return failed(NetworkFailure::NoAnswer,
                      QStringLiteral("Could not load %1: %2").arg(address, reply->errorString()));
    }
    if (!isSuccess(result.httpStatus))
        return failed(NetworkFailure::HttpStatus,
                      QStringLiteral("%1 answered with HTTP status %2.").arg(address).arg(result.httpStatus));
    r.body += reply->readAll();
    if (r.body.size() > m_limits.maxBodyBytes)
        return failed(
            NetworkFailure::TooLarge,
            QStringLiteral("The answer from %1 is larger than %2 bytes.").arg(address).arg(m_limits.maxBodyBytes));
    // A connection closed before the announced length had come is a body cut short, not a whole one.
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && reply->rawHeader("Content-Encoding").isEmpty() && r.body.size() != length)
        return failed(NetworkFailure::NoAnswer,
                      QStringLiteral("Could not load %1: the answer was cut short after %2 of %3 bytes")
                          .arg(address)
                          .arg(r.body.size())
                          .arg(length));
    result.body = std::move(r.body);
    return result;
}

void HttpClient::release(Request& request)
{
    for (QTimer* timer : {request.total, request.connect}) {
        timer->stop();
        timer->disconnect(this);
        timer->deleteLater();
    }
    if (request.lookup >= 0)
        QHostInfo::abortHostLookup(request.lookup);
    request.lookup = -1;
    if (request.reply) {
        request.reply->disconnect(this);
        request.reply->deleteLater();
    }
}

void HttpClient::deliver(std::unique_ptr<Request> request, HttpResult result)
{
    release(*request);
    const DoneFn done = std::move(request->done);
    request.reset();
    done(result);
}

HttpResult HttpClient::fetch(const QByteArray& url)
{
    QEventLoop loop;
    HttpResult result;
    get(url, [&](const HttpResult& r) {
        result = r;
        loop.quit();
    });
    loop.exec();
    return result;
}
