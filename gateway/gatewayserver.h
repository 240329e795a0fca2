#pragma once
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
};
