#include "gateway/faulttable.h"

#include <QJsonObject>
#include <QStringList>

namespace {

struct FaultKindName {
    FaultKind Kind;
    const char* Name;
};
const FaultKindName KindNames[] = {
    {FaultKind::Latency, "latency"},   {FaultKind::Hang, "hang"},
    {FaultKind::Reset, "reset"},       {FaultKind::Truncate, "truncate"},
    {FaultKind::Http500, "500"},       {FaultKind::NotJpeg, "notjpeg"},
    {FaultKind::Oversize, "oversize"}, {FaultKind::OversizeChunked, "oversize-chunked"},
    {FaultKind::Redirect, "redirect"},
};

} // namespace

std::optional<FaultKind> FaultTable::kindFromName(const QString& name)
{
    for (const auto& k : KindNames)
        if (name == QLatin1String(k.Name))
            return k.Kind;
    return std::nullopt;
}

QString FaultTable::kindName(FaultKind kind)
{
    for (const auto& k : KindNames)
        if (k.Kind == kind)
            return QLatin1String(k.Name);
    return {};
}

std::optional<Fault> FaultTable::Parse(const QString& text, QString* error)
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
    fault.Kind = *kind;
    bool ok = true;
    if (parts.at(0).contains(QLatin1Char('='))) {
        fault.Ms = parts.at(0).section(QLatin1Char('='), 1).toInt(&ok);
        if (!ok || fault.Ms < 0)
            return fail(QStringLiteral("MS must be a whole number of milliseconds"));
    }
    if (fault.Kind == FaultKind::Latency && fault.Ms == 0)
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

int FaultTable::Add(Fault fault)
{
    std::lock_guard lock(Mutex);
    fault.Id = NextId++;
    fault.Seen = fault.Hits = 0;
    Faults.push_back(fault);
    return fault.Id;
}

void FaultTable::Clear()
{
    std::lock_guard lock(Mutex);
    Faults.clear();
}

FaultDecision FaultTable::Take(const QByteArray& path)
{
    FaultDecision decision;
    std::lock_guard lock(Mutex);
    for (Fault& f : Faults) {
        if (!path.startsWith(f.PathPrefix))
            continue;
        ++f.Seen;
        if (f.Seen <= f.After || (f.Count > 0 && f.Hits >= f.Count))
            continue;
        if (f.Kind != FaultKind::Latency && decision.Kind)
            continue; // one answer-changing fault per request; the next one waits for its turn
        ++f.Hits;
        if (f.Kind == FaultKind::Latency)
            decision.LatencyMs += f.Ms;
        else
            decision.Kind = f.Kind;
        if (!decision.Names.isEmpty())
            decision.Names += QLatin1Char(',');
        decision.Names += kindName(f.Kind);
    }
    return decision;
}

QJsonArray FaultTable::ToJson() const
{
    std::lock_guard lock(Mutex);
    QJsonArray out;
    for (const Fault& f : Faults) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), f.Id);
        o.insert(QStringLiteral("kind"), kindName(f.Kind));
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
