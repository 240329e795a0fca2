#include "api/documentloader.h"
#include "api/curlinit.h"
#include "store/errors.h"

#include <curl/curl.h>

namespace {

struct Transfer {
    QByteArray body;
    qint64 cap = 0; // 0: no cap
    bool overCap = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const qint64 bytes = qint64(size * count);
    // A body without a declared length can still run past the cap; stop it here.
    if (transfer->cap > 0 && transfer->body.size() + bytes > transfer->cap) {
        transfer->overCap = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return size * count;
}

// The address without its query, for messages: the query is long and carries the signature.
QString shownAddress(const QByteArray& url)
{
    const qsizetype mark = url.indexOf('?');
    return QString::fromUtf8(mark < 0 ? url : url.left(mark));
}

} // namespace

DocumentLoader::DocumentLoader(LoaderOptions options) : m_options(options)
{
    tessalyCurlGlobalInit();
    m_curl = curl_easy_init();
    m_multi = curl_multi_init();
    if (!m_curl || !m_multi) {
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
        curl_multi_cleanup(static_cast<CURLM*>(m_multi));
        throw TessalyError(QStringLiteral("The network library could not create a connection handle."));
    }
}

DocumentLoader::~DocumentLoader()
{
    curl_easy_cleanup(static_cast<CURL*>(m_curl));
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

void DocumentLoader::wake()
{
    curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

namespace {

// Runs one transfer on the loader's own multi handle, which keeps its connections for the next: it
// waits on the network at most a second at a time, and at once stops waiting when woken, to look at
// the abort flag.
CURLcode perform(CURLM* multi, CURL* curl, const std::atomic<bool>* abort)
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        if (abort && abort->load(std::memory_order_relaxed)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
                    result = message->data.result;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

} // namespace

QByteArray DocumentLoader::wireUrl(const QByteArray& url)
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

std::optional<LoadFailure> DocumentLoader::tryFetch(const QByteArray& url, QByteArray& body,
                                                    const std::atomic<bool>* abort)
{
    auto* curl = static_cast<CURL*>(m_curl);
    const QByteArray wire = wireUrl(url);
    Transfer transfer;
    transfer.cap = m_options.maxBodyBytes > 0 ? m_options.maxBodyBytes : 0;
    char errorText[CURL_ERROR_SIZE] = {};
    body.clear();

    curl_easy_setopt(curl, CURLOPT_URL, wire.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    tessalyCurlSecure(curl, wire, m_options.caFile);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, m_options.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_options.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.cap));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tessaly/0.1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode result = perform(static_cast<CURLM*>(m_multi), curl, abort);
    // The handle outlives this call; it must not keep pointers into this frame or the caller's.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    const QString address = shownAddress(url);
    const auto failed = [](QString message) { return std::optional<LoadFailure>(LoadFailure(std::move(message))); };
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        LoadFailure failure(QStringLiteral("Loading %1 was aborted.").arg(address));
        failure.aborted = true;
        return failure;
    }
    if (result == CURLE_FILESIZE_EXCEEDED || (result == CURLE_WRITE_ERROR && transfer.overCap))
        return failed(QStringLiteral("The answer from %1 is larger than %2 bytes.").arg(address).arg(transfer.cap));
    if (result != CURLE_OK) {
        const bool secure = wire.left(8).toLower() == "https://";
        if (const QString reason = tessalyTlsFailure(result, errorText, secure); !reason.isEmpty()) {
            const QString host = tessalyUrlHost(wire);
            return LoadFailure(QStringLiteral("The secure connection to %1 failed: %2.").arg(host, reason), host,
                               reason);
        }
        const QString detail =
            errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(result));
        if (result == CURLE_OPERATION_TIMEDOUT)
            return failed(QStringLiteral("Timed out loading %1: %2").arg(address, detail));
        return failed(QStringLiteral("Could not load %1: %2").arg(address, detail));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        LoadFailure failure(QStringLiteral("%1 answered with HTTP status %2.").arg(address).arg(status));
        failure.httpStatus = int(status);
        return failure;
    }
    body = std::move(transfer.body);
    return std::nullopt;
}

std::optional<LoadFailure> DocumentLoader::tryLoad(const QByteArray& url, pugi::xml_document& doc,
                                                   const std::atomic<bool>* abort)
{
    doc.reset();
    QByteArray body;
    if (std::optional<LoadFailure> failure = tryFetch(url, body, abort))
        return failure;
    const pugi::xml_parse_result parsed = doc.load_buffer(body.constData(), size_t(body.size()));
    if (!parsed) {
        doc.reset();
        return LoadFailure(QStringLiteral("The answer from %1 is not well-formed XML: %2 at byte %3.")
                               .arg(shownAddress(url), QString::fromUtf8(parsed.description()))
                               .arg(parsed.offset));
    }
    return std::nullopt;
}

namespace {

[[noreturn]] void throwFailure(const LoadFailure& failure)
{
    if (!failure.tlsReason.isEmpty())
        throw TlsError(failure.message, failure.tlsHost, failure.tlsReason);
    throw TessalyError(failure.message);
}

} // namespace

QByteArray DocumentLoader::fetch(const QByteArray& url)
{
    QByteArray body;
    if (const std::optional<LoadFailure> failure = tryFetch(url, body))
        throwFailure(*failure);
    return body;
}

void DocumentLoader::load(const QByteArray& url, pugi::xml_document& doc)
{
    if (const std::optional<LoadFailure> failure = tryLoad(url, doc))
        throwFailure(*failure);
}
