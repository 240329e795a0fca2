#include "gateway/gatewayserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

struct ClientConnection {
    int fd = -1;
    SSL* tls = nullptr; // set when the gateway serves HTTPS; reads and writes then go through it
    bool abort = false; // the handler asked for no answer; the socket is reset when it ends
    // Answered before its request was read whole: what the client still sends is read and dropped for
    // a moment before the close, so that the close does not reset the connection and lose the answer.
    bool answeredEarly = false;
};

thread_local ClientConnection* currentConnection = nullptr;

int waitFor(int fd, short events, int timeoutMs)
{
    pollfd pfd{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 ? pfd.revents : (rc == 0 ? 0 : -1);
}

void addressOf(const sockaddr_storage& addr, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

class SocketStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    SocketStream(ClientConnection& connection, int readTimeoutMs, int writeTimeoutMs)
        : m_connection(connection), m_readTimeoutMs(readTimeoutMs), m_writeTimeoutMs(writeTimeoutMs)
    {
    }

    // Decrypted bytes OpenSSL holds count as buffered too: the socket may have nothing more to read.
    bool hasBuffered() const
    {
        return m_begin < m_buffer.size() || (m_connection.tls && SSL_pending(m_connection.tls) > 0);
    }
    qsizetype bufferedSize() const { return m_buffer.size() - m_begin; }

    // Reads from the socket stop waiting at this time, whatever the read time-out leaves.
    void setReadDeadline(Clock::time_point deadline) { m_readDeadline = deadline; }

    bool is_readable() const override { return hasBuffered() || waitFor(m_connection.fd, POLLIN, readWaitMs()) > 0; }
    bool is_writable() const override
    {
        return !m_connection.abort && (waitFor(m_connection.fd, POLLOUT, m_writeTimeoutMs) & POLLOUT);
    }

    // Appends what the socket has to the buffer, once it is readable; the bytes read, 0 at its end,
    // -1 on an error.
    ssize_t fill()
    {
        if (m_begin > 0) {
            m_buffer.remove(0, m_begin);
            m_begin = 0;
        }
        const qsizetype before = m_buffer.size();
        m_buffer.resize(before + kChunk);
        ssize_t n;
        if (m_connection.tls) {
            const int got = SSL_read(m_connection.tls, m_buffer.data() + before, int(kChunk));
            n = got > 0 ? got : (SSL_get_error(m_connection.tls, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        } else {
            do {
                n = ::recv(m_connection.fd, m_buffer.data() + before, size_t(kChunk), 0);
            } while (n < 0 && errno == EINTR);
        }
        m_buffer.resize(before + std::max<ssize_t>(n, 0));
        return n;
    }

    enum class Head { Incomplete, Complete, TooLarge, NotHttp };
    // Starts looking for the next request's head at the start of the buffer.
    void startHead()
    {
        m_scanned = 0;
        m_headLines = 0;
    }
    // Whether the buffer holds a request's whole head (its request line and header lines, up to the
    // empty line), or more of it than a head may hold. Each byte is looked at once, however the head
    // arrives.
    Head head()
    {
        // A request line starts with a method's letters: bytes that cannot start one (a TLS client's
        // hello, say) are refused at once rather than waited on until the head's time runs out.
        if (m_scanned == 0 && m_begin < m_buffer.size()) {
            const auto first = static_cast<unsigned char>(m_buffer.at(m_begin));
            if (first != '\r' && first != '\n' && (first < 0x21 || first > 0x7e))
                return Head::NotHttp;
        }
        for (; m_begin + m_scanned < m_buffer.size(); ++m_scanned) {
            const qsizetype i = m_begin + m_scanned;
            if (m_buffer.at(i) != '\n')
                continue;
            // An empty line ends the head; a bare LF is taken as a line end, as the library does.
            const qsizetype end = i - 1 >= m_begin && m_buffer.at(i - 1) == '\r' ? i - 1 : i;
            if (end - 1 >= m_begin && m_buffer.at(end - 1) == '\n')
                return m_scanned + 1 <= kHeadBytes ? Head::Complete : Head::TooLarge;
            if (++m_headLines > kHeadLines + 1) // the request line and the header lines
                return Head::TooLarge;
        }
        return m_scanned >= kHeadBytes ? Head::TooLarge : Head::Incomplete;
    }

    ssize_t read(char* ptr, size_t size) override
    {
        // The library reads request lines byte by byte; a buffer saves a system call per byte.
        if (bufferedSize() == 0) {
            if (!is_readable())
                return -1;
            const ssize_t n = fill();
            if (n <= 0)
                return n;
        }
        const size_t n = std::min(size, size_t(m_buffer.size() - m_begin));
        std::memcpy(ptr, m_buffer.constData() + m_begin, n);
        m_begin += qsizetype(n);
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (m_connection.abort)
            return -1;
        if (m_connection.tls) {
            if (size == 0)
                return 0;
            if (!(waitFor(m_connection.fd, POLLOUT, m_writeTimeoutMs) & POLLOUT))
                return -1;
            // A blocking socket without partial writes: SSL_write returns once all of it is sent.
            const int n = SSL_write(m_connection.tls, ptr, int(size));
            return n > 0 ? ssize_t(n) : -1;
        }
        size_t sent = 0;
        while (sent < size) {
            if (!(waitFor(m_connection.fd, POLLOUT, m_writeTimeoutMs) & POLLOUT))
                return -1;
            const ssize_t n = ::send(m_connection.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            sent += size_t(n);
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(m_connection.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            addressOf(addr, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(m_connection.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            addressOf(addr, ip, port);
    }
    socket_t socket() const override { return m_connection.fd; }

private:
    static constexpr qsizetype kChunk = 16384;
    static constexpr qsizetype kHeadBytes = GatewayServer::kHeadMaxBytes;
    static constexpr int kHeadLines = GatewayServer::kHeadMaxLines;

    int readWaitMs() const
    {
        if (m_readDeadline == Clock::time_point::max())
            return m_readTimeoutMs;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_readDeadline - Clock::now()).count();
        return int(std::clamp<qint64>(left, 0, m_readTimeoutMs));
    }

    ClientConnection& m_connection;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    Clock::time_point m_readDeadline = Clock::time_point::max();
    QByteArray m_buffer;
    qsizetype m_begin = 0;
    qsizetype m_scanned = 0; // bytes of the head looked at, from m_begin
    int m_headLines = 0;
};

// The library's thread pool, counting the connections that wait for a worker.
class CountingPool : public httplib::TaskQueue {
public:
    CountingPool(size_t threads, std::atomic<int>& queued) : m_pool(threads), m_queued(queued) {}

    void enqueue(std::function<void()> fn) override
    {
        ++m_queued;
        m_pool.enqueue([this, fn = std::move(fn)] {
            --m_queued;
            fn();
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
    std::atomic<int>& m_queued;
};

// A short answer the gateway writes itself, before the library has the request; the connection is
// closed after it.
void answerAndClose(ClientConnection& connection, SocketStream& stream, const char* statusLine)
{
    connection.answeredEarly = true;
    const std::string text = std::string("HTTP/1.1 ") + statusLine +
                             "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    stream.write(text.data(), text.size());
}

} // namespace

GatewayServer::GatewayServer()
{
    // Every open connection, idle or hung, holds a worker of the pool: keep the pool wide and let idle
    // connections go after a few seconds, which is plenty between one list's thumbnails. When every
    // worker is taken all the same, the connections that wait longest make room (mustYield).
    new_task_queue = [this] { return new CountingPool(kWorkers, m_queued); };
    // A request has no body worth more; the control endpoint takes none.
    set_payload_max_length(64 * 1024);
    set_keep_alive_max_count(10000);
    set_keep_alive_timeout(5);
    // The library's default also sets SO_REUSEPORT, which would let a second gateway share the port
    // and split the requests between the two.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

GatewayServer::~GatewayServer()
{
    SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

bool GatewayServer::enableTls(const QString& certFile, const QString& keyFile, QString* error)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    auto fail = [&](const QString& what) {
        const unsigned long code = ERR_get_error();
        char reason[256] = {};
        ERR_error_string_n(code, reason, sizeof reason);
        *error = what + QStringLiteral(": ") + QString::fromLatin1(reason);
        ERR_clear_error();
        SSL_CTX_free(context);
        return false;
    };
    if (!context)
        return fail(QStringLiteral("cannot set up TLS"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, certFile.toLocal8Bit().constData()) != 1)
        return fail(QStringLiteral("cannot use the certificate %1").arg(certFile));
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        return fail(QStringLiteral("cannot use the key %1").arg(keyFile));
    if (SSL_CTX_check_private_key(context) != 1)
        return fail(QStringLiteral("the key %1 does not belong to the certificate %2").arg(keyFile, certFile));
    SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
    m_tls = context;
    return true;
}

void GatewayServer::widenAcceptQueue(int length)
{
    // Listening again on a listening socket changes the length of its queue.
    if (svr_sock_ != INVALID_SOCKET)
        ::listen(svr_sock_, length);
}

void GatewayServer::resetConnection()
{
    if (currentConnection)
        currentConnection->abort = true;
}

void GatewayServer::holdUntilClientLeaves(std::chrono::milliseconds maxWait)
{
    resetConnection();
    if (!currentConnection)
        return;
    const int fd = currentConnection->fd;
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    while (!Stopping && std::chrono::steady_clock::now() < deadline) {
        // The client has gone when its side of the socket reads as closed (or fails).
        const int events = waitFor(fd, POLLIN | POLLRDHUP, 0);
        if (events < 0 || (events & (POLLRDHUP | POLLHUP | POLLERR)))
            return;
        if (events & POLLIN) {
            char byte;
            if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                return;
        }
        std::unique_lock lock(m_holdMutex);
        m_holdWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return Stopping.load(); });
    }
}

void GatewayServer::pause(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_holdMutex);
    m_holdWake.wait_for(lock, delay, [this] { return Stopping.load(); });
}

void GatewayServer::shutdown()
{
    {
        std::lock_guard lock(m_holdMutex);
        Stopping = true;
    }
    m_holdWake.notify_all();
    stop();
}

bool GatewayServer::mustYield(const Waiter& waiter)
{
    // A connection that has just come has its head on the way; give it that long.
    constexpr auto kGrace = std::chrono::milliseconds(200);
    if (m_queued.load() <= 0 || std::chrono::steady_clock::now() - waiter.since < kGrace)
        return false;
    std::lock_guard lock(m_waitersMutex);
    // Those already closing to make room count: each frees its worker in a moment.
    const int wanted = m_queued.load() - m_yielding;
    int longer = 0;
    for (const Waiter* other : m_waiters)
        if (other != &waiter && other->since < waiter.since)
            ++longer;
    if (longer >= wanted)
        return false;
    ++m_yielding;
    return true;
}

bool GatewayServer::process_and_close_socket(socket_t sock)
{
    ++ConnectionCount;
    // An answer goes out in two writes (head, then body); with Nagle's algorithm the body would wait for
    // the client's delayed acknowledgement of the head, some 40 ms, on every kept-alive request.
    int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    ClientConnection connection;
    connection.fd = sock;
    if (m_tls) {
        // A client that connects and never says hello must not hold a worker for ever.
        timeval limit{std::max<time_t>(read_timeout_sec_, 1), 0};
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connection.tls = SSL_new(static_cast<SSL_CTX*>(m_tls));
        if (!connection.tls || SSL_set_fd(connection.tls, sock) != 1 || SSL_accept(connection.tls) != 1) {
            // A client that refused our certificate ends here; its alert is all it gets.
            ERR_clear_error();
            SSL_free(connection.tls);
            ::close(sock);
            return false;
        }
    }
    currentConnection = &connection;
    SocketStream stream(connection, int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                        int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));

    bool yielded = false; // closed to make room for a new connection
    // Waits for the next request's whole head in the buffer. False when the connection is to close:
    // the client left or stayed idle too long, its head was too large or too slow (answered here),
    // the server stops, or others need the worker.
    auto headArrives = [&] {
        using Clock = std::chrono::steady_clock;
        Waiter waiter{Clock::now()};
        {
            std::lock_guard lock(m_waitersMutex);
            m_waiters.push_back(&waiter);
        }
        struct Unlist {
            GatewayServer* server;
            const Waiter* waiter;
            ~Unlist()
            {
                std::lock_guard lock(server->m_waitersMutex);
                std::erase(server->m_waiters, waiter);
            }
        } unlist{this, &waiter};

        stream.startHead();
        const auto idleDeadline = waiter.since + std::chrono::seconds(keep_alive_timeout_sec_);
        std::optional<Clock::time_point> headDeadline;
        while (svr_sock_ != INVALID_SOCKET && !Stopping) {
            if (stream.hasBuffered()) {
                if (!headDeadline)
                    headDeadline = Clock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
                if (stream.bufferedSize() > 0) {
                    const SocketStream::Head head = stream.head();
                    if (head == SocketStream::Head::Complete) {
                        // The body, if any, has as long as the head had.
                        stream.setReadDeadline(Clock::now() + std::chrono::milliseconds(kHeadTimeoutMs));
                        return true;
                    }
                    if (head == SocketStream::Head::NotHttp) {
                        answerAndClose(connection, stream, "400 Bad Request");
                        return false;
                    }
                    if (head == SocketStream::Head::TooLarge) {
                        answerAndClose(connection, stream, "431 Request Header Fields Too Large");
                        return false;
                    }
                }
            }
            const auto now = Clock::now();
            if (headDeadline ? now >= *headDeadline : now >= idleDeadline) {
                if (headDeadline)
                    answerAndClose(connection, stream, "408 Request Timeout");
                return false;
            }
            if (mustYield(waiter)) {
                yielded = true;
                if (headDeadline)
                    answerAndClose(connection, stream, "503 Service Unavailable");
                return false;
            }
            if (stream.hasBuffered() && stream.bufferedSize() == 0) {
                // TLS bytes OpenSSL holds: take them into the buffer.
                if (stream.fill() <= 0)
                    return false;
                continue;
            }
            const auto until = headDeadline ? *headDeadline : idleDeadline;
            const auto slice =
                std::clamp<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count(), 1, 100);
            const int events = waitFor(sock, POLLIN, int(slice));
            if (events < 0)
                return false;
            if (events != 0 && stream.fill() <= 0)
                return false;
        }
        return false;
    };

    bool ok = false;
    size_t left = keep_alive_max_count_;
    while (left > 0 && headArrives()) {
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed || connection.abort)
            break;
        --left;
    }
    currentConnection = nullptr;

    if (connection.tls) {
        if (!connection.abort)
            SSL_shutdown(connection.tls); // the close_notify alert; the client's answer is not awaited
        ERR_clear_error();
        SSL_free(connection.tls);
    }
    if (connection.abort) {
        // A zero linger time turns the close into a reset.
        linger hard{1, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else if (connection.answeredEarly) {
        ::shutdown(sock, SHUT_WR);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        char drop[16384];
        size_t dropped = 0;
        while (dropped < 256 * 1024 && std::chrono::steady_clock::now() < until &&
               (waitFor(sock, POLLIN, 100) & POLLIN)) {
            const ssize_t n = ::recv(sock, drop, sizeof drop, MSG_DONTWAIT);
            if (n <= 0)
                break;
            dropped += size_t(n);
        }
    } else {
        ::shutdown(sock, SHUT_RDWR);
    }
    ::close(sock);
    if (yielded) {
        std::lock_guard lock(m_waitersMutex);
        --m_yielding;
    }
    return ok;
}
