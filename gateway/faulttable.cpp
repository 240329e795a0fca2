#include "gateway/faulttable.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace {

struct FaultKindName {
    FaultKind kind;
    const char* name;
};
const FaultKindName kKindNames[] = {
    {FaultKind::Latency, "latency"},   {FaultKind::Hang, "hang"},
    {FaultKind::Reset, "reset"},       {FaultKind::Truncate, "truncate"},
    {FaultKind::Http500, "500"},       {FaultKind::NotJpeg, "notjpeg"},
    {FaultKind::Oversize, "oversize"}, {FaultKind::OversizeChunked, "oversize-chunked"},
    {FaultKind::Redirect, "redirect"}, {FaultKind::PlainRedirect, "plain-redirect"},
    {FaultKind::Answer, "answer"},     {FaultKind::Ban, "ban"},
};

} // namespace

std::optional<FaultKind> FaultTable::kindFromName(const QString& name)
{
    for (const auto& k : kKindNames)
        if (name == QLatin1String(k.name))
            return k.kind;
    return std::nullopt;
}

QString FaultTable::kindName(FaultKind kind)
{
    for (const auto& k : kKindNames)
        if (k.kind == kind)
            return QLatin1String(k.name);
    return {};
}

std::optional<Fault> FaultTable::parse(const QString& text, QString* error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    auto fail = [&](const QString& why) -> std::optional<Fault> {
        if (error)
            *error = QStringLiteral("bad fault \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    if (parts.size() < 2 || parts.size() > 4)
        return fail(QStringLiteral("expected KIND[=MS]:PATHPREFIX[:COUNT[:AFTER]]"));
    Fault fault;
    const QString kindText = parts.at(0).section(QLatin1Char('='), 0, 0);
    const auto kind = kindFromName(kindText);
    if (!kind)
        return fail(QStringLiteral("unknown kind \"%1\"").arg(kindText));
    fault.kind = *kind;
    bool ok = true;
    if (fault.kind == FaultKind::Ban && parts.at(0).contains(QLatin1Char('='))) {
        // Any number of digits: the platform's count is not bounded, and the client must cope.
        fault.wait = parts.at(0).section(QLatin1Char('='), 1).toLatin1();
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,30}$"));
        if (!digits.match(QString::fromLatin1(fault.wait)).hasMatch())
            return fail(QStringLiteral("a ban's wait must be a whole number of seconds"));
    } else if (parts.at(0).contains(QLatin1Char('='))) {
        fault.ms = parts.at(0).section(QLatin1Char('='), 1).toInt(&ok);
        if (!ok || fault.ms < 0)
            return fail(QStringLiteral("MS must be a whole number of milliseconds"));
    }
    if (fault.kind == FaultKind::Latency && fault.ms == 0)
        return fail(QStringLiteral("latency needs =MS"));
    if (fault.kind == FaultKind::Answer)
        return fail(QStringLiteral("an answer from a file is set through the control endpoint only"));
    fault.pathPrefix = parts.at(1).toUtf8();
    if (!fault.pathPrefix.startsWith('/'))
        return fail(QStringLiteral("PATHPREFIX must start with '/'"));
    if (parts.size() > 2) {
        fault.count = parts.at(2).toInt(&ok);
        if (!ok || fault.count < 0)
            return fail(QStringLiteral("COUNT must be 0 (always) or more"));
    }
    if (parts.size() > 3) {
        fault.after = parts.at(3).toInt(&ok);
        if (!ok || fault.after < 0)
            return fail(QStringLiteral("AFTER must be 0 or more"));
    }
    return fault;
}

int FaultTable::add(Fault fault)
{
    std::lock_guard lock(m_mutex);
    fault.id = m_nextId++;
    fault.seen = fault.hits = 0;
    m_faults.push_back(fault);
    return fault.id;
}

void FaultTable::clear()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

FaultDecision FaultTable::take(const QByteArray& path)
{
    FaultDecision decision;
    std::lock_guard lock(m_mutex);
    for (Fault& f : m_faults) {
        if (!path.startsWith(f.pathPrefix))
            continue;
        ++f.seen;
        if (f.seen <= f.after || (f.count > 0 && f.hits >= f.count))
            continue;
        if (f.kind != FaultKind::Latency && decision.kind)
            continue; // one answer-changing fault per request; the next one waits for its turn
        ++f.hits;
        if (f.kind == FaultKind::Latency)
            decision.latencyMs += f.ms;
        else
            decision.kind = f.kind;
        if (f.kind == FaultKind::Answer)
            decision.answerFile = f.file;
        if (f.kind == FaultKind::Ban)
            decision.banWait = f.wait;
        if (!decision.names.isEmpty())
            decision.names += QLatin1Char(',');
        decision.names += kindName(f.kind);
    }
    return decision;
}

QJsonArray FaultTable::toJson() const
{
    std::lock_guard lock(m_mutex);
    QJsonArray out;
    for (const Fault& f : m_faults) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), f.id);
        o.insert(QStringLiteral("kind"), kindName(f.kind));
        o.insert(QStringLiteral("path"), QString::fromUtf8(f.pathPrefix));
        o.insert(QStringLiteral("count"), f.count);
        o.insert(QStringLiteral("after"), f.after);
        o.insert(QStringLiteral("ms"), f.ms);
        if (f.kind == FaultKind::Ban)
            o.insert(QStringLiteral("wait"), QString::fromLatin1(f.wait));
        o.insert(QStringLiteral("seen"), f.seen);
        o.insert(QStringLiteral("hits"), f.hits);
        if (f.kind == FaultKind::Answer)
            o.insert(QStringLiteral("file"), f.file);
        out.append(o);
    }
    return out;
}
