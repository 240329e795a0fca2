#pragma once
#include "gateway/democatalogue.h"
#include "gateway/faulttable.h"
#include "gateway/gatewayserver.h"
#include "gateway/pictureshop.h"
#include "gateway/requestlog.h"
#include "gateway/restplatform.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

struct GatewayOptions {
    int port = 0;
    QHash<QByteArray, QByteArray> apps; // key -> secret
    QString logPath;
    int latencyMs = 0;
    int rateLimit = 0;
    ApiDialect api = ApiDialect::Classic;
    // Methods the applications have no permission for: the router answers them with code 11.
    QList<QByteArray> deniedMethods;
    std::vector<Fault> faults;
    // Both set: serve HTTPS with this certificate chain and key (PEM files) instead of plain HTTP.
    QString tlsCertFile;
    QString tlsKeyFile;
};

// The local open platform: the REST router, pictures, click, shop, channel and similar-items
// pages, faults on request and the control endpoint, over one cpp-httplib server on 127.0.0.1.
class Gateway {
public:
    explicit Gateway(GatewayOptions options);

    // Opens the log, loads the certificate when one is given and binds 127.0.0.1 (port 0 picks a free
    // one). False with a message on failure.
    bool listen(QString* error);
    int port() const { return m_boundPort; }
    // The random token a request to the control endpoint must carry in its X-Control-Token header;
    // made anew at every start, so that only whoever started the gateway (and reads what it prints)
    // can change its faults.
    QByteArray controlToken() const { return m_controlToken; }
    // Serves until shutdown().
    void serve();
    // Safe from any thread.
    void shutdown() { m_server.shutdown(); }

private:
    struct Answer {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        int errorCode = 0;
        std::optional<bool> signatureOk;
        const DemoItem* picture = nullptr; // set when the answer is an item's picture
        QByteArray location;               // redirect target
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    Answer route(const httplib::Request& req, const QByteArray& path, const QByteArray& rawQuery,
                 const QList<QueryParam>& params, const QByteArray& origin);
    Answer controlAnswer(const httplib::Request& req, const QByteArray& path, const QList<QueryParam>& params);
    Answer itemPage(const QByteArray& numIid, const QByteArray& origin) const;
    Answer couponPage(const QByteArray& openId, const QByteArray& origin) const;
    Answer shopPage(const QString& nick, const QByteArray& origin) const;
    Answer channelPage(const QString& name, const QByteArray& origin) const;
    Answer similarPage(const QList<QueryParam>& params, const QByteArray& origin) const;
    // The page behind one of a demo app folder's own links (help, selections, cash back, games).
    static std::optional<Answer> demoLinkPage(const QByteArray& path, const QByteArray& rawQuery);
    QString itemList(const std::vector<const DemoItem*>& items, const QByteArray& origin) const;

    GatewayOptions m_options;
    DemoCatalogue m_catalogue;
    RestPlatform m_platform;
    PictureShop m_pictures;
    FaultTable m_faults;
    RequestLog m_log;
    GatewayServer m_server;
    int m_boundPort = 0;
    QByteArray m_controlToken;
    std::atomic<qint64> requestCount{0};
    std::atomic<qint64> ActiveCount{0};
    std::mutex m_statsMutex;
    QMap<QString, qint64> m_pathCounts;
};
