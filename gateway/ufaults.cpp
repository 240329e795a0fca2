/*
 * Turns short text rules into faults and decides, request by request, which of them apply. Parse
 * checks one rule and builds a fault without storing it; Add stores it under a fresh id with its
 * counters at zero. Take then walks the stored faults in the order they were added, updates their
 * counters and merges those that fire into one decision. Add, Clear, Take and ToJson share the
 * list under one mutex, while the name lookups and Parse touch no shared state.
 */
#include "gateway/ufaults.h"

#include <QJsonObject>
#include <QStringList>

namespace {

struct TKindName {
    TFaultKind Kind;
    const char* Name;
};
// Read in both directions, so a kind without a row can't be parsed and gets an empty name in
// decisions and JSON.
const TKindName KindNames[] = {
    {TFaultKind::Latency, "latency"},   {TFaultKind::Hang, "hang"},
    {TFaultKind::Reset, "reset"},       {TFaultKind::Truncate, "truncate"},
    {TFaultKind::Http500, "500"},       {TFaultKind::NotJpeg, "notjpeg"},
    {TFaultKind::Oversize, "oversize"}, {TFaultKind::OversizeChunked, "oversize-chunked"},
    {TFaultKind::Redirect, "redirect"},
};

} // namespace

std::optional<TFaultKind> TFaultTable::KindFromName(const QString& name)
{
    for (const auto& k : KindNames)
        if (name == QLatin1String(k.Name))
            return k.Kind;
    return std::nullopt;
}

QString TFaultTable::KindName(TFaultKind kind)
{
    for (const auto& k : KindNames)
        if (k.Kind == kind)
            return QLatin1String(k.Name);
    return {};
}

std::optional<TFault> TFaultTable::Parse(const QString& text, QString* error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    auto fail = [&](const QString& why) -> std::optional<TFault> {
        if (error)
            *error = QStringLiteral("bad fault \"%1\": %2").arg(text, why);
        return std::nullopt;
    };
    // The split is at every colon, so a path prefix can't hold one: "reset:/a:b" takes "b" as
    // COUNT and fails.
    if (parts.size() < 2 || parts.size() > 4)
        return fail(QStringLiteral("expected KIND[=MS]:PATHPREFIX[:COUNT[:AFTER]]"));
    TFault fault;
    const QString kindText = parts.at(0).section(QLatin1Char('='), 0, 0);
    const auto kind = KindFromName(kindText);
    if (!kind)
        return fail(QStringLiteral("unknown kind \"%1\"").arg(kindText));
    fault.Kind = *kind;
    bool ok = true;
    if (parts.at(0).contains(QLatin1Char('='))) {
        // Takes everything after the first '=', so both "hang=" and "hang=1=2" fail the
        // conversion.
        fault.Ms = parts.at(0).section(QLatin1Char('='), 1).toInt(&ok);
        if (!ok || fault.Ms < 0)
            return fail(QStringLiteral("MS must be a whole number of milliseconds"));
    }
    if (fault.Kind == TFaultKind::Latency && fault.Ms == 0)
        return fail(QStringLiteral("latency needs =MS"));
    fault.PathPrefix = parts.at(1).toUtf8();
    if (!fault.PathPrefix.startsWith('/'))
        return fail(QStringLiteral("PATHPREFIX must start with '/'"));
    if (parts.size() > 2) {
        fault.Count = parts.at(2).toInt(&ok);
        if (!ok || fault.Count < 0)
            return fail(QStringLiteral("COUNT must be 0 (always) or more"));
    }
    if (parts.size() > 3) {
        fault.After = parts.at(3).toInt(&ok);
        if (!ok || fault.After < 0)
            return fail(QStringLiteral("AFTER must be 0 or more"));
    }
    return fault;
}

int TFaultTable::Add(TFault fault)
{
    std::lock_guard lock(Mutex);
    fault.Id = NextId++;
    fault.Seen = fault.Hits = 0;
    Faults.push_back(fault);
    return fault.Id;
}

void TFaultTable::Clear()
{
    // NextId is left alone, so faults added later don't reuse the ids of cleared ones.
    std::lock_guard lock(Mutex);
    Faults.clear();
}

TFaultDecision TFaultTable::Take(const QByteArray& path)
{
    TFaultDecision decision;
    std::lock_guard lock(Mutex);
    for (TFault& f : Faults) {
        if (!path.startsWith(f.PathPrefix))
            continue;
        // Counts every matching request, even one the fault sits out, because AFTER is measured
        // against it. With "reset:/img:2:1" and no other faults, request 1 passes, 2 and 3 are
        // reset, and from 4 on Hits has reached COUNT.
        ++f.Seen;
        if (f.Seen <= f.After || (f.Count > 0 && f.Hits >= f.Count))
            continue;
        // Skipping before Hits is raised keeps the waiting fault's COUNT unspent. Latency is
        // exempt: delays add up, and combine with the one other kind.
        if (f.Kind != TFaultKind::Latency && decision.Kind)
            continue; // one answer-changing fault per request; the next one waits for its turn
        ++f.Hits;
        if (f.Kind == TFaultKind::Latency)
            decision.LatencyMs += f.Ms;
        else
            decision.Kind = f.Kind;
        if (!decision.Names.isEmpty())
            decision.Names += QLatin1Char(',');
        decision.Names += KindName(f.Kind);
    }
    return decision;
}

QJsonArray TFaultTable::ToJson() const
{
    std::lock_guard lock(Mutex);
    QJsonArray out;
    for (const TFault& f : Faults) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), f.Id);
        o.insert(QStringLiteral("kind"), KindName(f.Kind));
        o.insert(QStringLiteral("path"), QString::fromUtf8(f.PathPrefix));
        o.insert(QStringLiteral("count"), f.Count);
        o.insert(QStringLiteral("after"), f.After);
        o.insert(QStringLiteral("ms"), f.Ms);
        o.insert(QStringLiteral("seen"), f.Seen);
        o.insert(QStringLiteral("hits"), f.Hits);
        out.append(o);
    }
    return out;
}
