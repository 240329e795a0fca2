#pragma once
#include "store/sitesettings.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <pugixml.hpp>

#include <atomic>
#include <optional>

// Limits of the document loader (from data/site.ini).
struct LoaderOptions {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    long maxRedirects = 15;
    // A PEM bundle trusted for https in place of the system's authorities; empty: the system's.
    QByteArray caFile;

    // The limits the app folder's site.ini sets.
    static LoaderOptions fromSite(const SiteSettings& site)
    {
        LoaderOptions o;
        o.connectTimeoutMs = site.connectTimeoutMs;
        o.totalTimeoutMs = site.totalTimeoutMs;
        o.maxBodyBytes = site.maxBodyBytes;
        o.caFile = QFile::encodeName(site.trustedCaFile());
        return o;
    }
};

// Why a load failed, in words for the user.
struct LoadFailure {
    explicit LoadFailure(QString why, QString host = {}, QString tlsWhy = {})
        : message(std::move(why)), tlsHost(std::move(host)), tlsReason(std::move(tlsWhy))
    {
    }

    QString message;
    // A secure connection that failed its checks: the host and the reason, as TlsError carries them;
    // empty for every other failure.
    QString tlsHost;
    QString tlsReason;
    // The caller's abort flag stopped the transfer.
    bool aborted = false;
    // The server answered with this HTTP status, other than 2xx; 0 when it gave no answer.
    int httpStatus = 0;
};

// Loads an XML document from an address with an HTTP GET, on the calling thread. One libcurl handle
// is kept for all loads, with a multi handle of its own that keeps its connections. Blanks and bytes outside ASCII are
// percent-encoded on the wire only; the address as built (and signed) is otherwise sent unchanged.
class DocumentLoader {
public:
    explicit DocumentLoader(LoaderOptions options = {});
    ~DocumentLoader();
    DocumentLoader(const DocumentLoader&) = delete;
    DocumentLoader& operator=(const DocumentLoader&) = delete;

    // Fetches and parses, the failure as a value; the document is reset first and stays empty on a
    // failure. When abort is given and turns true the transfer stops at once if wake() follows, else
    // within a second, also while the peer sends nothing.
    std::optional<LoadFailure> tryLoad(const QByteArray& url, pugi::xml_document& doc,
                                       const std::atomic<bool>* abort = nullptr);
    // Fetches the body only (same rules, no parsing).
    std::optional<LoadFailure> tryFetch(const QByteArray& url, QByteArray& body,
                                        const std::atomic<bool>* abort = nullptr);

    // Fetches and parses. Throws TessalyError on any failure: network, time-out, HTTP status other
    // than 2xx, body over the cap, or a body that is not well-formed XML; TlsError when an https
    // peer fails its checks or redirects to plain HTTP. The document is reset first.
    void load(const QByteArray& url, pugi::xml_document& doc);

    // Fetches the body only (same rules, no parsing).
    QByteArray fetch(const QByteArray& url);

    // Makes a load that waits on the network look at its abort flag now. Any thread may call it while
    // the loader exists; a loader that is not loading takes no notice.
    void wake();

    // The address as it goes on the wire.
    static QByteArray wireUrl(const QByteArray& url);

private:
    LoaderOptions m_options;
    void* m_curl = nullptr;
    void* m_multi = nullptr;
};
