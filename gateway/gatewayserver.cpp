#include "gateway/gatewayserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

namespace {

struct ClientConnection {
    int fd = -1;
    SSL* tls = nullptr; // set when the gateway serves HTTPS; reads and writes then go through it
    bool abort = false; // the handler asked for no answer; the socket is reset when it ends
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
    SocketStream(ClientConnection& connection, int readTimeoutMs, int writeTimeoutMs)
        : m_connection(connection), m_readTimeoutMs(readTimeoutMs), m_writeTimeoutMs(writeTimeoutMs)
    {
    }

    // Decrypted bytes OpenSSL holds count as buffered too: the socket may have nothing more to read.
    bool hasBuffered() const { return m_begin < m_end || (m_connection.tls && SSL_pending(m_connection.tls) > 0); }

    bool is_readable() const override { return hasBuffered() || waitFor(m_connection.fd, POLLIN, m_readTimeoutMs) > 0; }
    bool is_writable() const override
    {
        return !m_connection.abort && (waitFor(m_connection.fd, POLLOUT, m_writeTimeoutMs) & POLLOUT);
    }

    ssize_t read(char* ptr, size_t size) override
    {
        // The library reads request lines byte by byte; a buffer saves a system call per byte.
        if (!hasBuffered()) {
            if (!is_readable())
                return -1;
            ssize_t n;
            if (m_connection.tls) {
                const int got = SSL_read(m_connection.tls, m_buffer, int(sizeof m_buffer));
                n = got > 0 ? got : (SSL_get_error(m_connection.tls, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
            } else {
                do {
                    n = ::recv(m_connection.fd, m_buffer, sizeof m_buffer, 0);
                } while (n < 0 && errno == EINTR);
            }
            if (n <= 0)
                return n;
            m_begin = 0;
            m_end = size_t(n);
        }
        const size_t n = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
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
    ClientConnection& m_connection;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    char m_buffer[4096];
    size_t m_begin = 0, m_end = 0;
};

} // namespace

GatewayServer::GatewayServer()
{
    // Every open connection, idle or hung, holds a worker of the pool: keep the pool wide and let idle
    // connections go after a few seconds, which is plenty between one list's thumbnails.
    new_task_queue = [] { return new httplib::ThreadPool(64); };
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

    auto requestArrives = [&] {
        if (stream.hasBuffered())
            return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        while (svr_sock_ != INVALID_SOCKET && !Stopping) {
            const int events = waitFor(sock, POLLIN, 100);
            if (events != 0)
                return events > 0;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
        }
        return false;
    };

    bool ok = false;
    size_t left = keep_alive_max_count_;
    while (left > 0 && requestArrives()) {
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
    } else {
        ::shutdown(sock, SHUT_RDWR);
    }
    ::close(sock);
    return ok;
}
