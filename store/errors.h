#pragma once
#include <QString>
#include <stdexcept>

// An error whose message is meant for the user: the core and the readers raise it, the top-level
// event guard shows its text in an error box.
class TessalyError : public std::runtime_error {
public:
    explicit TessalyError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A secure connection that failed its handshake or its verification. The window shows it apart from
// a server that does not answer: an untrusted certificate will not go away by trying again.
class TlsError : public TessalyError {
public:
    TlsError(const QString& message, QString host, QString reason)
        : TessalyError(message), m_host(std::move(host)), m_reason(std::move(reason))
    {
    }
    QString host() const { return m_host; }
    QString reason() const { return m_reason; }

private:
    QString m_host;
    QString m_reason;
};
