#pragma once
#include <QString>
#include <QtGlobal>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// cpp-httplib's server with our own connection loop, so that a handler can drop its connection
// without an answer (a reset) or hold it until the client gives up (a hang). Everything else,
// request parsing, routing, keep-alive and the thread pool, stays the library's.
class GatewayServer : public httplib::Server {
public:
    GatewayServer();
    ~GatewayServer() override;

    // Serves HTTPS from now on with the certificate chain and key in these PEM files. False with a
    // message when they cannot be used.
    bool enableTls(const QString& certFile, const QString& keyFile, QString* error);
    bool secure() const { return m_tls != nullptr; }

    // Ends the current connection with a TCP reset instead of an answer. Only from a handler.
    static void resetConnection();
    // Holds the current request until its client disconnects, the server stops, or maxWait passes.
    // Only from a handler. Nothing is answered afterwards: the connection is reset.
    void holdUntilClientLeaves(std::chrono::milliseconds maxWait);

    // Sleeps for an added latency; returns early when the server stops.
    void pause(std::chrono::milliseconds delay);

    // Safe from any thread: wakes held requests and stops accepting.
    void shutdown();
    bool shuttingDown() const { return Stopping; }
    qint64 connections() const { return ConnectionCount; }

private:
    bool process_and_close_socket(socket_t sock) override;

    std::atomic<bool> Stopping{false};
    std::atomic<qint64> ConnectionCount{0};
    std::mutex m_holdMutex;
    std::condition_variable m_holdWake;
    // Our own connection loop rather than the library's SSLServer, so that resets and hangs work the
    // same over TLS. Kept as void* to keep OpenSSL's headers out of the gateway's other files.
    void* m_tls = nullptr;
};
