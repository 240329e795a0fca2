#pragma once
#include "gateway/ucatalogue.h"
#include "gateway/ufaults.h"
#include "gateway/upictures.h"
#include "gateway/uplatform.h"
#include "gateway/urequestlog.h"
#include "gateway/userver.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

struct TGatewayOptions {
    int Port = 0;
    QHash<QByteArray, QByteArray> Apps; // key -> secret
    QString LogPath;
    int LatencyMs = 0;
    int RateLimit = 0;
    std::vector<TFault> Faults;
};

// The local open platform: the REST router, pictures, click, shop, channel and similar-items
// pages, faults on request and the control endpoint, over one cpp-httplib server on 127.0.0.1.
class TGateway {
public:
    explicit TGateway(TGatewayOptions options);

    // Opens the log and binds 127.0.0.1 (port 0 picks a free one). False with a message on failure.
    bool Listen(QString* error);
    int Port() const { return BoundPort; }
    // Serves until Shutdown().
    void Serve();
    // Safe from any thread.
    void Shutdown() { Server.Shutdown(); }

private:
    struct TAnswer {
        int Status = 200;
        QByteArray ContentType = "text/html; charset=utf-8";
        QByteArray Body;
        int ErrorCode = 0;
        std::optional<bool> SignatureOk;
        const TDemoItem* Picture = nullptr; // set when the answer is an item's picture
        QByteArray Location;                // redirect target
    };

    void Handle(const httplib::Request& req, httplib::Response& res);
    TAnswer Route(const httplib::Request& req, const QByteArray& path, const QList<TQueryParam>& params,
                  const QByteArray& host);
    TAnswer Control(const httplib::Request& req, const QByteArray& path, const QList<TQueryParam>& params);
    TAnswer ItemPage(const QByteArray& numIid, const QByteArray& host) const;
    TAnswer ShopPage(const QString& nick, const QByteArray& host) const;
    TAnswer ChannelPage(const QString& name, const QByteArray& host) const;
    TAnswer SimilarPage(const QList<TQueryParam>& params, const QByteArray& host) const;
    QString ItemList(const std::vector<const TDemoItem*>& items, const QByteArray& host) const;

    TGatewayOptions Options;
    TDemoCatalogue Catalogue;
    TPlatform Platform;
    TPictureShop Pictures;
    TFaultTable Faults;
    TRequestLog Log;
    TGatewayServer Server;
    int BoundPort = 0;
    std::atomic<qint64> RequestCount{0};
    std::atomic<qint64> ActiveCount{0};
    std::mutex StatsMutex;
    QMap<QString, qint64> PathCounts;
};
