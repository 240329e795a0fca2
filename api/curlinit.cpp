#include "api/curlinit.h"

#include "store/errors.h"

#include <QUrl>

#include <curl/curl.h>

void tessalyCurlGlobalInit()
{
    // A function-local static is initialised exactly once even when several threads get here at once.
    static const CURLcode Result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (Result != CURLE_OK)
        throw TessalyError(QStringLiteral("libcurl could not be initialised"));
}

void tessalyCurlSecure(void* handle, const QByteArray& url, const QByteArray& caFile)
{
    auto* curl = static_cast<CURL*>(handle);
    // libcurl's defaults, set again so that no earlier use of a kept handle can have changed them.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile.isEmpty()) {
        // The system's authorities: libcurl's built-in bundle and folder, set again because a kept
        // handle may have been given a bundle of its own before (nullptr would leave it with none).
        char* bundle = nullptr;
        char* folder = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle);
        curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
        curl_easy_setopt(curl, CURLOPT_CAPATH, folder);
    } else {
        // The bundle alone. libcurl also searches its built-in folder of authorities (/etc/ssl/certs on
        // Debian) besides the bundle unless the folder is cleared, which would let every authority the
        // system trusts vouch for the gateway. libcurl copies the string.
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // A secure request that let a redirect take it to plain HTTP would hand its answer to anyone on
    // the way; a plain one may still be sent on to https.
    const bool secure = url.left(8).toLower() == "https://";
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

QString tessalyTlsFailure(int curlCode, const char* errorText, bool secureRequest)
{
    const QString text =
        QString::fromUtf8(errorText && errorText[0] ? errorText : curl_easy_strerror(CURLcode(curlCode)));
    switch (CURLcode(curlCode)) {
    case CURLE_PEER_FAILED_VERIFICATION:
        // libcurl reports a wrong name and an unknown issuer with the same code; only its text tells.
        if (text.contains(QLatin1String("subject name")) || text.contains(QLatin1String("does not match")) ||
            text.contains(QLatin1String("host name")))
            return QStringLiteral("host name does not match");
        return QStringLiteral("certificate not trusted");
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return QStringLiteral("certificate not trusted");
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("the trusted certificate bundle cannot be used: ") + text;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return text;
    case CURLE_UNSUPPORTED_PROTOCOL:
        if (secureRequest)
            return QStringLiteral("redirect from https to plain http refused");
        return {};
    default:
        return {};
    }
}

QString tessalyUrlHost(const QByteArray& url)
{
    const QUrl parsed(QString::fromUtf8(url));
    const QString host = parsed.host();
    if (host.isEmpty())
        return QString::fromUtf8(url);
    return parsed.port() < 0 ? host : host + u':' + QString::number(parsed.port());
}
