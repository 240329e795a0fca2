#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

enum class FaultKind {
    Latency,         // answer normally after Ms milliseconds
    Hang,            // accept the request and never answer, until the client gives up
    Reset,           // close the connection without an answer (TCP reset)
    Truncate,        // declare the full Content-Length, send half the body, close
    Http500,         // answer 500 Internal Server Error
    NotJpeg,         // a picture answered with PNG bytes under image/jpeg
    Oversize,        // 64 MiB body with its Content-Length declared
    OversizeChunked, // 64 MiB body sent chunked, without a length
    Redirect,        // 302 to the same address, once per fault hit
    PlainRedirect,   // 302 to the same address over plain http (from an https gateway: a downgrade)
    Answer,          // the request is checked as always, and answered with a file's bytes (set by control only)
    Ban,             // a REST call answered with the platform's flow control (code 7), with or without a wait
};

struct Fault {
    int id = 0;
    FaultKind kind = FaultKind::Latency;
    QByteArray pathPrefix;
    int count = 0;   // how many requests it hits; 0 = every one
    int after = 0;   // matching requests let through before it starts hitting
    int ms = 0;      // latency only
    QByteArray wait; // ban only: the seconds its sub_msg names, as digits; empty: no sub_msg at all
    int seen = 0;    // matching requests so far
    int hits = 0;    // requests it hit so far
    QString file;    // answer only: the file whose bytes are the answer
};

// What the gateway does to one request.
struct FaultDecision {
    int latencyMs = 0;
    std::optional<FaultKind> kind; // the first non-latency fault that hit, if any
    QByteArray banWait;            // that fault's wait, where it is a ban
    QString names;                 // the faults that hit, for the log
    QString answerFile;            // the file of an answer fault that hit
};

// The faults set by flags and by the control endpoint. Every matching fault counts the request; all
// latencies that hit add up, and the first other fault that hits decides the answer.
class FaultTable {
public:
    // KIND[=MS]:PATHPREFIX[:COUNT[:AFTER]], e.g. "hang:/pic/:1" or "latency=300:/router/rest"; a ban
    // takes seconds in place of MS ("ban=30:/router/rest:1"), and without them its answer says no wait.
    static std::optional<Fault> parse(const QString& text, QString* error);
    static std::optional<FaultKind> kindFromName(const QString& name);
    static QString kindName(FaultKind kind);

    int add(Fault fault);
    void clear();
    FaultDecision take(const QByteArray& path);
    QJsonArray toJson() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
    int m_nextId = 1;
};
