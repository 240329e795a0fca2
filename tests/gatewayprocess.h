#pragma once
// Test helper: runs tessaly-gateway on a free port of 127.0.0.1 for one test (or suite) and stops it
// at the end. Tests that use it need add_dependencies(<test> tessaly-gateway) in their .cmake.
//
// In the sanitizer builds the gateway is instrumented as well, and its reports go to its standard
// error, which nobody would read: the helper keeps that output in a file and fails the test that
// stops the gateway when it holds a report. Suites that keep one gateway for all their tests stop it
// in cleanupTestCase, so the failure is reported there.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#ifdef QT_TESTLIB_LIB
#include <QTest> // the benchmarks use this helper too, without QtTest
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// A loopback port nothing listens on: one the system just handed out, closed again; -1 when none
// could be had.
inline int closedPortNumber()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok ? ntohs(a.sin_port) : -1;
}

class GatewayProcess {
public:
    // The application every gateway started here knows; add more with extra "--app KEY:SECRET" args.
    static QByteArray appKey() { return QByteArrayLiteral("21000001"); }
    static QByteArray appSecret() { return QByteArrayLiteral("5ecret-of-the-test-app"); }

    // extraArgs come after "--port 0 --app KEY:SECRET --log <temporary file>".
    explicit GatewayProcess(QStringList extraArgs = {}) : m_extraArgs(std::move(extraArgs)) {}
    ~GatewayProcess() { stop(); }
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;

    // Starts the gateway and waits for its "listening on" line. False, with Error() telling why, when
    // it did not come up.
    bool start(int timeoutMs = 30000)
    {
        if (!m_logDir.isValid()) {
            m_lastError = QStringLiteral("no temporary folder for the log");
            return false;
        }
        QStringList args = {QStringLiteral("--port"), QStringLiteral("0"),
                            QStringLiteral("--app"),  QString::fromLatin1(appKey() + ':' + appSecret()),
                            QStringLiteral("--log"),  logPath()};
        args += m_extraArgs;
        m_process.setProgram(QStringLiteral(TESSALY_BIN_DIR "/tessaly-gateway"));
        m_process.setArguments(args);
        // A file rather than a pipe: a pipe nobody reads could fill up and stall the gateway, and what
        // it writes while it exits (a leak report) would be lost with it.
        m_process.setStandardErrorFile(errorPath());
        m_reportChecked = false;
        m_process.start();
        if (!m_process.waitForStarted(timeoutMs)) {
            m_lastError = QStringLiteral("cannot start %1: %2").arg(m_process.program(), m_process.errorString());
            return false;
        }
        QDeadlineTimer deadline(timeoutMs);
        QByteArray out;
        while (!deadline.hasExpired()) {
            out += m_process.readAllStandardOutput();
            const qsizetype at = out.indexOf("listening on 127.0.0.1:");
            const qsizetype end = at < 0 ? -1 : out.indexOf('\n', at);
            if (end > 0) {
                portNumber = out.mid(at + 23, end - at - 23).trimmed().toInt();
                // The control endpoint's token comes on the line before.
                const qsizetype tokenAt = out.indexOf("control token ");
                const qsizetype tokenEnd = tokenAt < 0 ? -1 : out.indexOf('\n', tokenAt);
                m_controlToken = tokenEnd < 0 ? QByteArray() : out.mid(tokenAt + 14, tokenEnd - tokenAt - 14).trimmed();
                if (m_controlToken.isEmpty())
                    m_lastError =
                        QStringLiteral("the gateway printed no control token: %1").arg(QString::fromUtf8(out));
                return portNumber > 0 && !m_controlToken.isEmpty();
            }
            if (m_process.state() != QProcess::Running)
                break;
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        m_lastError = QStringLiteral("the gateway did not report its port; stderr: %1").arg(errorOutput());
        return false;
    }

    // SIGTERM, then waits. The exit code, or -1 when it crashed, had to be killed or never ran.
    // Then fails the current test when the gateway wrote a sanitizer report (see failOnSanitizerReport).
    int stop()
    {
        int code = -1;
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            } else if (m_process.exitStatus() == QProcess::NormalExit) {
                code = m_process.exitCode();
            }
        }
        failOnSanitizerReport();
        return code;
    }

    // For tests of the stop signals: send one, then wait for the exit code (-1: crashed or still running).
    bool sendSignal(int signal) const
    {
        return m_process.processId() > 0 && ::kill(pid_t(m_process.processId()), signal) == 0;
    }
    int waitForExit(int timeoutMs = 15000)
    {
        if (!m_process.waitForFinished(timeoutMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    int port() const { return portNumber; }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(portNumber); }
    QByteArray url(const QByteArray& target) const { return "http://" + host() + target; }
    QString logPath() const { return m_logDir.filePath(QStringLiteral("gateway.log")); }
    QString errorPath() const { return m_logDir.filePath(QStringLiteral("gateway.stderr")); }
    QString error() const { return m_lastError; }
    // The token the control endpoint asks for, as the gateway printed it at start.
    QByteArray controlToken() const { return m_controlToken; }

    // Everything the gateway wrote to its standard error so far.
    QString errorOutput() const
    {
        QFile file(errorPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // The gateway's standard error from the first line of a sanitizer report on (AddressSanitizer,
    // LeakSanitizer, ThreadSanitizer, UndefinedBehaviorSanitizer), or empty when it holds none.
    QString sanitizerReport() const
    {
        static const char* const Markers[] = {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                                              "ERROR: LeakSanitizer", "runtime error:"};
        const QString output = errorOutput();
        qsizetype first = -1;
        for (const char* marker : Markers) {
            const qsizetype at = output.indexOf(QLatin1String(marker));
            if (at >= 0 && (first < 0 || at < first))
                first = at;
        }
        if (first < 0)
            return {};
        const qsizetype lineStart = output.lastIndexOf(u'\n', first) + 1;
        return output.mid(lineStart);
    }

    // Called by Stop once the gateway has ended: a report fails the test function that is running
    // (cleanupTestCase for a suite's own gateway). Outside any test function, where QTest could no
    // longer count a failure, the test program ends with the report instead. The output folder is
    // kept then, and its path named.
    void failOnSanitizerReport()
    {
        if (m_reportChecked || m_process.state() != QProcess::NotRunning)
            return;
        m_reportChecked = true;
        QString report = sanitizerReport();
        if (report.isEmpty())
            return;
        m_logDir.setAutoRemove(false);
        const qsizetype shown = 30000;
        if (report.size() > shown)
            report = report.left(shown) + QStringLiteral("\n[... %1 more characters]").arg(report.size() - shown);
        const QByteArray message = QStringLiteral("tessaly-gateway wrote a sanitizer report (its whole standard "
                                                  "error is in %1):\n%2")
                                       .arg(errorPath(), report)
                                       .toLocal8Bit();
#ifdef QT_TESTLIB_LIB
        if (QTest::currentTestFunction()) {
            QTest::qFail(message.constData(), __FILE__, __LINE__);
            return;
        }
#endif
        std::fprintf(stderr, "FAIL! : %s\n", message.constData());
        std::fflush(stderr);
        std::_Exit(1);
    }

    // Every line of the request log, parsed.
    QList<QJsonObject> logLines() const
    {
        QList<QJsonObject> lines;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                lines.append(QJsonDocument::fromJson(line).object());
        return lines;
    }

    // The platform calls of the log only: thumbnails arrive in it at any time.
    QList<QJsonObject> platformCalls() const
    {
        QList<QJsonObject> calls;
        for (const QJsonObject& l : logLines())
            if (l.value(QStringLiteral("path")).toString() == u"/router/rest")
                calls << l;
        return calls;
    }

    struct Reply {
        bool ok = false; // a complete HTTP answer arrived
        int status = 0;
        QByteArray headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const
        {
            for (const QByteArray& line : headers.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }
    };

    // One plain HTTP/1.0 exchange on a fresh connection: no keep-alive, no redirects, no decoding.
    // extraHeaders: whole header lines, each ending in CRLF.
    Reply request(const QByteArray& method, const QByteArray& target, int timeoutMs = 60000,
                  const QByteArray& extraHeaders = {}) const
    {
        Reply reply;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return reply;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(portNumber));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray raw;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const QByteArray request = method + ' ' + target + " HTTP/1.0\r\nHost: " + host() +
                                       "\r\nContent-Length: 0\r\n" + extraHeaders + "\r\n";
            if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
                QDeadlineTimer deadline(timeoutMs);
                char buffer[65536];
                while (!deadline.hasExpired()) {
                    pollfd pfd{fd, POLLIN, 0};
                    if (::poll(&pfd, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                        break;
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        reply.ok = n == 0;
                        break;
                    }
                    raw.append(buffer, n);
                }
            }
        }
        ::close(fd);
        const qsizetype split = raw.indexOf("\r\n\r\n");
        if (split < 0) {
            reply.ok = false;
            return reply;
        }
        reply.headers = raw.left(split);
        reply.body = raw.mid(split + 4);
        const QList<QByteArray> statusLine = reply.headers.left(reply.headers.indexOf("\r\n")).split(' ');
        reply.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
        const QByteArray length = reply.header("Content-Length");
        if (!length.isEmpty() && length.toLongLong() != reply.body.size())
            reply.ok = false;
        return reply;
    }

    // A request to the control endpoint, with the token.
    Reply controlRequest(const QByteArray& method, const QByteArray& target) const
    {
        return request(method, target, 60000, "X-Control-Token: " + m_controlToken + "\r\n");
    }

    QJsonObject stats() const
    {
        return QJsonDocument::fromJson(controlRequest("GET", "/_control/stats").body).object();
    }

    // Adds a fault through the control endpoint; count 0 hits every matching request.
    bool addFault(const QByteArray& kind, const QByteArray& pathPrefix, int count = 0, int after = 0, int ms = 0) const
    {
        QByteArray target = "/_control/fault?kind=" + kind + "&path=" + pathPrefix +
                            "&count=" + QByteArray::number(count) + "&after=" + QByteArray::number(after);
        if (ms > 0)
            target += "&ms=" + QByteArray::number(ms);
        return controlRequest("POST", target).status == 200;
    }
    // The next count requests to pathPrefix (0: every one) are checked and logged as always, and
    // answered with the bytes of the file.
    bool serveAnswerFile(const QString& file, const QByteArray& pathPrefix = "/router/rest", int count = 0) const
    {
        return controlRequest("POST", "/_control/fault?kind=answer&path=" + pathPrefix + "&count=" +
                                          QByteArray::number(count) + "&file=" + QUrl::toPercentEncoding(file))
                   .status == 200;
    }
    bool clearFaults() const
    {
        return controlRequest("POST", "/_control/clear").status == 200;
    }

private:
    QStringList m_extraArgs;
    QTemporaryDir m_logDir;
    QProcess m_process;
    int portNumber = 0;
    QString m_lastError;
    QByteArray m_controlToken;
    bool m_reportChecked = false;
};

// Makes an app folder in folder for today's affiliate search against gateway (started with --api tbk),
// as tessaly-cli make-app-folder makes one; false, with the tool's words on the test's output, when it
// could not.
inline bool makeTodaysSearchFolder(const GatewayProcess& gateway, const QString& folder)
{
    QProcess cli;
    cli.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"),
              {QStringLiteral("make-app-folder"), folder, QStringLiteral("--gateway"),
               QString::fromLatin1(gateway.host()), QStringLiteral("--app-key"),
               QString::fromLatin1(GatewayProcess::appKey()), QStringLiteral("--app-secret"),
               QString::fromLatin1(GatewayProcess::appSecret()), QStringLiteral("--api"), QStringLiteral("tbk"),
               QStringLiteral("--adzone-id"), QStringLiteral("109876543")});
    if (!cli.waitForFinished(60000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        std::fprintf(stderr, "%s", cli.readAllStandardError().constData());
        return false;
    }
    return true;
}
