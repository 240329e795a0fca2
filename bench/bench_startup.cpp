// Start-up and resident memory of the client, beside a program that does the same work before its
// first list and beside a minimal Qt window, on the same platform. Every iteration is a fresh process:
// the real client (probe_client runs runTessaly on an app folder made by tessaly-cli, against
// tessaly-gateway), the program that fetches, reads and paints the same 40 rows (probe_listing) or the
// minimal window (probe_window). Times run from just before the process is started to the first paint
// of the item list after the first listing (resp. the baseline's first paint of its rows, the window's
// first paint), on one monotonic clock, with nothing subtracted. Runs on $DISPLAY (scripts/bench starts
// Xvfb), or on the offscreen platform without one. Each client run starts with an empty thumbnail
// cache.
//
// A page turn, end to end, against a second gateway answering every request 100 ms late: from the
// 下一页 press in the client to the next page's 40 thumbnails cached and the list repainted, beside
// what the network alone costs: that page's item request over a new connection, then its 40
// pictures fetched by the curl tool six at a time.
#include "bench/benchapp.h"
#include "bench/probeclock.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <vector>

using namespace tessaly::bench;

namespace {

QString appDir;
QString turnAppDir;                   // on the gateway that answers late
std::unique_ptr<BenchApp> listingApp; // signs the baseline's item query, as the client's first list asks
QProcessEnvironment probeEnvironment;
constexpr int kTurnLatencyMs = 100;

using TFields = QMap<QByteArray, long long>;

// Runs one probe to its end; false with the reason in error when it failed.
bool runProbe(const QString& name, const QStringList& args, long long& startNs, TFields& fields, QString& error,
              const QString& mode = QString())
{
    QProcess probe;
    probe.setProgram(QStringLiteral(TESSALY_BIN_DIR "/bench/") + name);
    probe.setArguments(args);
    QProcessEnvironment environment = probeEnvironment;
    if (!mode.isEmpty())
        environment.insert(QStringLiteral("PROBE_MODE"), mode);
    probe.setProcessEnvironment(environment);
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

bool runClient(const QString& mode, long long& startNs, TFields& fields, QString& error, const QString& dir = appDir)
{
    QDir temp(dir + QStringLiteral("/temp"));
    if (temp.exists())
        temp.removeRecursively();
    return runProbe(QStringLiteral("probe_client"), {QStringLiteral("--app-dir"), dir}, startNs, fields, error, mode);
}

// Where a start's time went, in ms summed over the iterations: to the application object made, then to
// the window shown, then to the rows painted.
struct StartPhases {
    double toApp = 0, toShow = 0, toPaint = 0;
    void add(long long start, const TFields& f)
    {
        toApp += double(f.value("app") - start) / 1e6;
        toShow += double(f.value("show") - f.value("app")) / 1e6;
        toPaint += double(f.value("painted") - f.value("show")) / 1e6;
    }
    void report(benchmark::State& state) const
    {
        state.counters["to_app_ms"] = benchmark::Counter(toApp, benchmark::Counter::kAvgIterations);
        state.counters["to_show_ms"] = benchmark::Counter(toShow, benchmark::Counter::kAvgIterations);
        state.counters["to_paint_ms"] = benchmark::Counter(toPaint, benchmark::Counter::kAvgIterations);
    }
};

// One start of the client to its first list painted, in ns; false with the state skipped when no rows
// were painted.
bool clientStart(benchmark::State& state, double& ns, StartPhases* phases = nullptr)
{
    long long start = 0;
    TFields f;
    QString error;
    if (!runClient(QString(), start, f, error) || f.value("rows") <= 0) {
        state.SkipWithError(error.isEmpty() ? "no rows painted" : qPrintable(error));
        return false;
    }
    ns = double(f.value("painted") - start);
    if (phases)
        phases->add(start, f);
    return true;
}

// The baseline's run: the home keyword's first page, signed now (the platform refuses old time stamps).
bool runListing(long long& start, TFields& fields, QString& error, const QString& mode = QString())
{
    const Settings& settings = *listingApp->settings;
    const QByteArray query = makePlatformDialect(settings.site().platformApi)
                                 ->itemQuery(settings.platformAccount(), QueryMode::Keyword, settings.homeKeyword(),
                                             QStringLiteral("0"), 1, {});
    return runProbe(QStringLiteral("probe_listing"), {QString::fromLatin1(query)}, start, fields, error, mode) &&
           fields.value("rows") == 40;
}

// One start of the baseline to its 40 rows painted, in ns.
bool listingStart(benchmark::State& state, double& ns, StartPhases* phases = nullptr)
{
    long long start = 0;
    TFields f;
    QString error;
    if (!runListing(start, f, error)) {
        state.SkipWithError(error.isEmpty() ? "the baseline painted no 40 rows" : qPrintable(error));
        return false;
    }
    ns = double(f.value("painted") - start);
    if (phases)
        phases->add(start, f);
    return true;
}

// One start of the minimal window to its first paint, in ns.
bool windowStart(benchmark::State& state, double& ns)
{
    long long start = 0;
    TFields f;
    QString error;
    if (!runProbe(QStringLiteral("probe_window"), {}, start, f, error)) {
        state.SkipWithError(qPrintable(error));
        return false;
    }
    ns = double(f.value("painted") - start);
    return true;
}

// Starts of one program to its rows painted, with where their time went.
void timeStarts(benchmark::State& state, bool (*start)(benchmark::State&, double&, StartPhases*))
{
    StartPhases phases;
    for (auto _ : state) {
        double ns = 0;
        if (!start(state, ns, &phases))
            break;
        state.SetIterationTime(ns / 1e9);
    }
    phases.report(state);
}

void ClientStartToFirstList(benchmark::State& state)
{
    timeStarts(state, clientStart);
}

void ListingStartToFirstList(benchmark::State& state)
{
    timeStarts(state, listingStart);
}

void WindowStartToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        double ns = 0;
        if (!windowStart(state, ns))
            break;
        state.SetIterationTime(ns / 1e9);
    }
}

// The client and the baseline that does its work in pairs, the baseline first, and the ratio of each
// pair: on a machine whose speed drifts (other work on its cores) the median of the pairs' ratios holds
// better than the ratio of two medians taken a minute apart.
void StartupPairs(benchmark::State& state)
{
    std::vector<double> ratios;
    for (auto _ : state) {
        double listing = 0;
        double client = 0;
        if (!listingStart(state, listing) || !clientStart(state, client))
            break;
        ratios.push_back(client / listing);
        state.SetIterationTime(client / 1e9);
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["pair_ratio_median"] = ratios[ratios.size() / 2];
    state.counters["pair_ratio_min"] = ratios.front();
    state.counters["pair_ratio_max"] = ratios.back();
}

void ClientResidentMemory(benchmark::State& state)
{
    double mib = 0;
    for (auto _ : state) {
        long long start = 0;
        TFields f;
        QString error;
        if (!runClient(QStringLiteral("memory"), start, f, error) || f.value("rss_kib") <= 0) {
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

void ListingResidentMemory(benchmark::State& state)
{
    double mib = 0;
    for (auto _ : state) {
        long long start = 0;
        TFields f;
        QString error;
        if (!runListing(start, f, error, QStringLiteral("memory")) || f.value("rss_kib") <= 0) {
            state.SkipWithError(error.isEmpty() ? "no memory figure" : qPrintable(error));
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
        if (!runProbe(QStringLiteral("probe_window"), {}, start, f, error, QStringLiteral("memory")) ||
            f.value("rss_kib") <= 0) {
            state.SkipWithError(error.isEmpty() ? "no memory figure" : qPrintable(error));
            break;
        }
        mib += double(f.value("rss_kib")) / 1024.0;
        state.SetIterationTime(double(f.value("painted") - start) / 1e9);
    }
    state.counters["rss_mib"] = benchmark::Counter(mib, benchmark::Counter::kAvgIterations);
}

void PageTurnToThumbnails(benchmark::State& state)
{
    for (auto _ : state) {
        long long start = 0;
        TFields f;
        QString error;
        if (!runClient(QStringLiteral("page-turn"), start, f, error, turnAppDir) || f.value("turn_ns") <= 0) {
            state.SkipWithError(error.isEmpty() ? "no page turn measured" : qPrintable(error));
            break;
        }
        state.SetIterationTime(double(f.value("turn_ns")) / 1e9);
    }
}

// Page 2 of the home keyword, as the client asks for it after a search.
struct TurnAnchor {
    std::unique_ptr<BenchApp> app;
    QByteArray itemQuery;
    QString curlConfig;
};
TurnAnchor turnAnchor;

// The item request over a new connection; the answer's bytes, empty when it failed.
QByteArray fetchOnce(const QByteArray& url)
{
    return HttpClient().fetch(url).body;
}

void PageTurnNetworkOnly(benchmark::State& state)
{
    for (auto _ : state) {
        const long long start = monotonicNs();
        if (!fetchOnce(turnAnchor.itemQuery).contains("<taobaoke_item>") || !parallelFetch(turnAnchor.curlConfig)) {
            state.SkipWithError("the page or its pictures could not be fetched");
            break;
        }
        state.SetIterationTime(double(monotonicNs() - start) / 1e9);
    }
}

class RequestSink : public ItemSink {
public:
    void beginList() override {}
    void addNode(const QString&) override {}
    void addItem(std::unique_ptr<Item>, ThumbnailRequest request) override { requests.push_back(std::move(request)); }
    void endList() override {}
    std::vector<ThumbnailRequest> requests;
};

// Page 2's item request and the curl tool's list of its pictures; one fetch of each, so the gateway
// has drawn every picture before anything is measured.
void prepareTurnAnchor(const QByteArray& host, const QString& configPath)
{
    turnAnchor.app = std::make_unique<BenchApp>(host);
    const Settings& settings = *turnAnchor.app->settings;
    const std::unique_ptr<PlatformDialect> dialect = makePlatformDialect(settings.site().platformApi);
    turnAnchor.itemQuery = dialect->itemQuery(settings.platformAccount(), QueryMode::Keyword, settings.homeKeyword(),
                                              QStringLiteral("0"), 2, {});
    const QByteArray answer = fetchOnce(turnAnchor.itemQuery);
    pugi::xml_document doc;
    doc.load_buffer(answer.constData(), size_t(answer.size()));
    RequestSink sink;
    dialect->readItems(doc, sink, settings.site().gatewayOrigin());
    if (sink.requests.size() != 40)
        fail(QStringLiteral("page 2 holds %1 items, not 40: %2")
                 .arg(sink.requests.size())
                 .arg(QString::fromUtf8(answer.left(300))));
    writeParallelConfig(sink.requests, configPath);
    turnAnchor.curlConfig = configPath;
    if (!parallelFetch(configPath))
        fail(QStringLiteral("curl --parallel cannot fetch page 2's pictures (is the curl tool installed?)"));
}

BENCHMARK(ClientStartToFirstList)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ListingStartToFirstList)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowStartToFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(StartupPairs)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(ClientResidentMemory)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ListingResidentMemory)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowResidentMemory)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(PageTurnToThumbnails)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PageTurnNetworkOnly)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchMain<QCoreApplication>(argc, argv, "bench_startup", [&] {
        const auto gateway = startGateway();
        const auto lateGateway = startGateway(kTurnLatencyMs);
        QTemporaryDir dir;
        QTemporaryDir turnDir;
        QTemporaryDir xdgData;
        if (!dir.isValid() || !turnDir.isValid() || !xdgData.isValid())
            fail(QStringLiteral("no temporary folder"));
        appDir = dir.path();
        makeAppFolder(appDir, gateway->host());
        listingApp = std::make_unique<BenchApp>(gateway->host());
        turnAppDir = turnDir.filePath(QStringLiteral("app"));
        makeAppFolder(turnAppDir, lateGateway->host());
        prepareTurnAnchor(lateGateway->host(), turnDir.filePath(QStringLiteral("page2.curl")));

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
        if (!runClient(QString(), start, fields, error) || !runListing(start, fields, error) ||
            !runProbe(QStringLiteral("probe_window"), {}, start, fields, error))
            fail(error.isEmpty() ? QStringLiteral("the baseline did not paint 40 rows") : error);
        runBenchmarks();
        turnAnchor = TurnAnchor();
        listingApp.reset();
    });
}
