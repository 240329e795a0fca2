#pragma once
#include <QString>
#include <QtGlobal>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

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

    // Once bound: lets the system hold this many connections that wait to be accepted. The library
    // listens with a queue of 5, which a burst of connections overflows whenever the accepting thread
    // is a moment late; a connection that finds it full waits a second to try again.
    void widenAcceptQueue(int length);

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

    // A request's head, its request line and header lines, must come whole within this time of its
    // first byte, in at most this many bytes and header lines: a client that sends it slowly or
    // without end gets 408 or 431 and loses its connection, so it can hold neither a worker nor memory.
    static constexpr int kHeadTimeoutMs = 5000;
    static constexpr qsizetype kHeadMaxBytes = 64 * 1024;
    static constexpr int kHeadMaxLines = 100;
    // Workers, each serving one connection at a time.
    static constexpr size_t kWorkers = 64;

private:
    // A connection waiting for a request of its own: idle between kept-alive requests, or reading a
    // head that has not come whole yet.
    struct Waiter {
        std::chrono::steady_clock::time_point since;
    };

    bool process_and_close_socket(socket_t sock) override;
    // Whether a waiting connection should close to free its worker: true while new connections wait
    // for one, for as many of the longest waiting as there are new ones.
    bool mustYield(const Waiter& waiter);

    std::atomic<bool> Stopping{false};
    std::atomic<qint64> ConnectionCount{0};
    std::mutex m_holdMutex;
    std::condition_variable m_holdWake;
    // Connections accepted and not yet taken up by a worker.
    std::atomic<int> m_queued{0};
    std::mutex m_waitersMutex;
    std::vector<const Waiter*> m_waiters; // guarded by m_waitersMutex, as is m_yielding
    int m_yielding = 0;                   // connections closing to make room, not yet closed
    // Our own connection loop rather than the library's SSLServer, so that resets and hangs work the
    // same over TLS. Kept as void* to keep OpenSSL's headers out of the gateway's other files.
    void* m_tls = nullptr;
};
