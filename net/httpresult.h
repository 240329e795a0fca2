#pragma once
#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>

// Why a request brought no body, as a kind the caller can act on.
enum class NetworkFailure {
    None,            // the body came
    NoAnswer,        // no connection, or one that broke before the answer was whole
    TimedOut,        // no connection within the connect time-out, or no whole answer within the total one
    HttpStatus,      // the server answered with a status other than 2xx
    Tls,             // the secure connection failed its checks
    TooLarge,        // the body is over the size cap
    RedirectRefused, // more redirects than allowed, or one from https to plain http
    HostRefused,     // an address the request may not go to (a host not trusted for it, a local one),
                     // asked for or redirected to
    Aborted          // stopped before it ended, not by its caller
};

// How one request ended: the body, or why there is none.
struct HttpResult {
    NetworkFailure failure = NetworkFailure::None;
    QByteArray body;
    // The status of the last answer; 0 when none came.
    int httpStatus = 0;
    // Redirects followed on the way.
    int redirects = 0;
    // For a secure connection that failed: host[:port] as the address names it, the reason in words, and
    // the checks that failed (empty for a handshake that broke off). A redirect from https to plain
    // http is reported with its reason too, as a refusal of the secure connection.
    QString tlsHost;
    QString tlsReason;
    QList<QSslError> sslErrors;
    // The failure in words for the user, naming the address without its query; empty for a body.
    QString message;

    // The connection itself failed: refused, no such host, none within the connect time-out, or a
    // secure one that failed its checks.
    bool connectionFailed = false;

    bool ok() const { return failure == NetworkFailure::None; }
    // The server asked for could not be reached, or not securely: a second request to it would fail
    // the same way. A redirect target that failed does not count.
    bool hostUnreachable() const { return connectionFailed && redirects == 0; }
};
