// Start-up and resident memory of the client, each beside a minimal Qt window on the same platform.
// Every iteration is a fresh process: the real client (probe_client runs runTessaly on an app folder
// made by tessaly-cli, against tessaly-gateway) or the minimal window (probe_window). Times run from
// just before the process is started to the first paint of the item list after the first listing
// (resp. the window's first paint), on one monotonic clock; the client's one-second start-up timer,
// as measured in the process, is subtracted. Runs on $DISPLAY (scripts/bench starts Xvfb), or on the
// offscreen platform without one. Each client run starts with an empty thumbnail cache.
#include "bench/benchapp.h"
#include "bench/probeclock.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tessaly::bench;

namespace {

QString appDir;
QProcessEnvironment probeEnvironment;

using TFields = QMap<QByteArray, long long>;

// Runs one probe to its end; false with the reason in error when it failed.
bool runProbe(const QString& name, const QStringList& args, long long& startNs, TFields& fields, QString& error)
{
    QProcess probe;
    probe.setProgram(QStringLiteral(TESSALY_BIN_DIR "/bench/") + name);
    probe.setArguments(args);
    probe.setProcessEnvironment(probeEnvironment);
    startNs = monotonicNs();
    probe.start();
    if (!probe.waitForFinished(120000)) {
        probe.kill();
        probe.waitForFinished(5000);
        error = name + QStringLiteral(" did not finish");
        return false;
    }
    const QByteArray out = probe.readAllStandardOutput();
    fields.clear();
    for (const QByteArray& line : out.split('\n')) {
        if (!line.startsWith("probe "))
            continue;
        for (const QByteArray& pair : line.mid(6).split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                fields.insert(pair.left(eq), pair.mid(eq + 1).toLongLong());
        }
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 || !fields.contains("painted")) {
        error =
            name + QStringLiteral(" failed: ") + QString::fromLocal8Bit(out + probe.readAllStandardError()).left(600);
        return false;
    }
    return true;
}

void emptyCache()
{
    QDir temp(appDir + QStringLiteral("/temp"));
    if (temp.exists())
        temp.removeRecursively();
}

bool runClient(const QStringList& extra, long long& startNs, TFields& fields, QString& error)
{
    emptyCache();
    return runProbe(QStringLiteral("probe_client"), QStringList{QStringLiteral("--app-dir"), appDir} + extra, startNs,
                    fields, error);
}

void ClientStartToFirstList(benchmark::State& state)
{
    double timer = 0;
    for (auto _ : state) {
        long long start = 0;
        TFields f;
        QString error;
        if (!runClient({}, start, f, error) || f.value("rows") <= 0 || f.value("fire") <= f.value("show")) {
            state.SkipWithError(error.isEmpty() ? "no rows painted" : qPrintable(error));
            break;
        }
        const long long wait = f.value("fire") - f.value("show");
        timer += double(wait) / 1e6;
        state.SetIterationTime(double(f.value("painted") - start - wait) / 1e9);
    }
    state.counters["timer_ms"] = benchmark::Counter(timer, benchmark::Counter::kAvgIterations);
}

void WindowStartToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        long long start = 0;
        TFields f;
        QString error;
        if (!runProbe(QStringLiteral("probe_window"), {}, start, f, error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        state.SetIterationTime(double(f.value("painted") - start) / 1e9);
    }
}

void ClientResidentMemory(benchmark::State& state)
{
    double mib = 0;
    for (auto _ : state) {
        long long start = 0;
        TFields f;
        QString error;
        if (!runClient({QStringLiteral("--memory")}, start, f, error) || f.value("rss_kib") <= 0) {
            state.SkipWithError(error.isEmpty() ? "no memory figure" : qPrintable(error));
            break;
        }
        if (f.value("thumbnails") != f.value("rows")) {
            state.SkipWithError("not every thumbnail was loaded");
            break;
        }
        mib += double(f.value("rss_kib")) / 1024.0;
        state.SetIterationTime(double(f.value("painted") - start) / 1e9);
    }
    state.counters["rss_mib"] = benchmark::Counter(mib, benchmark::Counter::kAvgIterations);
}

void WindowResidentMemory(benchmark::State& state)
{
    double mib = 0;
    for (auto _ : state) {
        long long start = 0;
        TFields f;
        QString error;
        if (!runProbe(QStringLiteral("probe_window"), {QStringLiteral("--memory")}, start, f, error) ||
            f.value("rss_kib") <= 0) {
            state.SkipWithError(error.isEmpty() ? "no memory figure" : qPrintable(error));
            break;
        }
        mib += double(f.value("rss_kib")) / 1024.0;
        state.SetIterationTime(double(f.value("painted") - start) / 1e9);
    }
    state.counters["rss_mib"] = benchmark::Counter(mib, benchmark::Counter::kAvgIterations);
}

BENCHMARK(ClientStartToFirstList)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowStartToFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ClientResidentMemory)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowResidentMemory)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchMain<QCoreApplication>(argc, argv, "bench_startup", [&] {
        const auto gateway = startGateway();
        QTemporaryDir dir;
        QTemporaryDir xdgData;
        if (!dir.isValid() || !xdgData.isValid())
            fail(QStringLiteral("no temporary folder"));
        appDir = dir.path();
        makeAppFolder(appDir, gateway->host());

        probeEnvironment = QProcessEnvironment::systemEnvironment();
        if (probeEnvironment.value(QStringLiteral("DISPLAY")).isEmpty())
            probeEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            probeEnvironment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Whatever the client might move to the trash stays in the run's own folder.
        probeEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), xdgData.path());
        std::fprintf(stderr, "bench_startup: platform %s\n",
                     probeEnvironment.contains(QStringLiteral("QT_QPA_PLATFORM")) ? "offscreen" : "xcb");

        // One unmeasured run of each, so both start with the same warm file cache.
        long long start = 0;
        TFields fields;
        QString error;
        if (!runClient({}, start, fields, error) || !runProbe(QStringLiteral("probe_window"), {}, start, fields, error))
            fail(error);
        runBenchmarks();
    });
}
