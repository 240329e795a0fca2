#pragma once
// What the start-up probes share: one clock for every process of a run, and the resident memory.
#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <ctime>

namespace tessaly::bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in the driver and in the probes it starts.
inline long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// VmRSS of this process in KiB, -1 when /proc cannot tell.
inline long long residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// One line the driver reads: "probe key=value ...".
inline void report(const QByteArray& fields)
{
    std::printf("probe %s\n", fields.constData());
    std::fflush(stdout);
}

} // namespace tessaly::bench
