#pragma once
#include "gateway/democatalogue.h"
#include "gateway/faulttable.h"
#include "gateway/pictureshop.h"
#include "gateway/restplatform.h"
#include "gateway/requestlog.h"
#include "gateway/gatewayserver.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

struct GatewayOptions {
    int Port = 0;
    QHash<QByteArray, QByteArray> Apps; // key -> secret
    QString logPath;
    int LatencyMs = 0;
    int RateLimit = 0;
    std::vector<Fault> Faults;
};

// The local open platform: the REST router, pictures, click, shop, channel and similar-items
// pages, faults on request and the control endpoint, over one cpp-httplib server on 127.0.0.1.
class Gateway {
public:
    explicit Gateway(GatewayOptions options);

    // Opens the log and binds 127.0.0.1 (port 0 picks a free one). False with a message on failure.
    bool Listen(QString* error);
    int Port() const { return BoundPort; }
    // Serves until Shutdown().
    void Serve();
    // Safe from any thread.
    void Shutdown() { Server.Shutdown(); }

private:
    struct Answer {
        int Status = 200;
        QByteArray ContentType = "text/html; charset=utf-8";
        QByteArray Body;
        int ErrorCode = 0;
        std::optional<bool> SignatureOk;
        const DemoItem* picture = nullptr; // set when the answer is an item's picture
        QByteArray Location;                // redirect target
    };

    void Handle(const httplib::Request& req, httplib::Response& res);
    Answer Route(const httplib::Request& req, const QByteArray& path, const QList<QueryParam>& params,
                  const QByteArray& host);
    Answer Control(const httplib::Request& req, const QByteArray& path, const QList<QueryParam>& params);
    Answer itemPage(const QByteArray& numIid, const QByteArray& host) const;
    Answer shopPage(const QString& nick, const QByteArray& host) const;
    Answer channelPage(const QString& name, const QByteArray& host) const;
    Answer similarPage(const QList<QueryParam>& params, const QByteArray& host) const;
    QString itemList(const std::vector<const DemoItem*>& items, const QByteArray& host) const;

    GatewayOptions Options;
    DemoCatalogue Catalogue;
    RestPlatform Platform;
    PictureShop Pictures;
    FaultTable Faults;
    RequestLog Log;
    GatewayServer Server;
    int BoundPort = 0;
    std::atomic<qint64> requestCount{0};
    std::atomic<qint64> ActiveCount{0};
    std::mutex StatsMutex;
    QMap<QString, qint64> PathCounts;
};
