// Thumbnails of one 40-item page from tessaly-gateway answering every request late (20 ms and 100 ms,
// one gateway each): the time until a fetcher has all 40 checked and cached, beside a plain
// sequential libcurl fetch of the same 40 pictures into memory over one handle, and beside the curl
// tool fetching them six at a time (`curl --parallel --parallel-max 6`), which is what a browser does.
// Every round starts cold: a new HTTP client (and so new connections) for ours, a new handle or process
// for the others. The connections one page used are counted from the gateway's request log.
#include "bench/benchapp.h"
#include "net/httpclient.h"
#include "thumbnails/pictureloader.h"
#include "thumbnails/thumbnailcache.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

using namespace tessaly::bench;

namespace {

constexpr int kPageSize = 40;

// One gateway with its added latency and the page's thumbnail requests, in answer order.
struct LatePage {
    std::unique_ptr<GatewayProcess> gateway;
    std::unique_ptr<BenchApp> app;
    std::vector<ThumbnailRequest> requests;
    QString curlConfig; // the curl tool's list of the same addresses
};
std::map<int, LatePage> pages; // by latency in ms
QTemporaryDir scratch;

class RequestSink : public ItemSink {
public:
    explicit RequestSink(std::vector<ThumbnailRequest>& requests) : m_requests(requests) {}
    void beginList() override {}
    void addNode(const QString&) override {}
    void addItem(std::unique_ptr<Item>, ThumbnailRequest request) override { m_requests.push_back(std::move(request)); }
    void endList() override {}

private:
    std::vector<ThumbnailRequest>& m_requests;
};

// The client connections picture requests came in on, from the log lines after `from`.
int pictureConnections(const GatewayProcess& gateway, qsizetype from)
{
    const QList<QJsonObject> lines = gateway.logLines();
    QSet<QString> remotes;
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].value(QStringLiteral("path")).toString().startsWith(u"/pic/"))
            remotes.insert(lines[i].value(QStringLiteral("remote")).toString());
    return int(remotes.size());
}

// The page's 40 pictures into a fresh cache folder on a fresh client and picture loader, timed from the
// list's start until all are checked and cached. before, when given, runs first and is left stalled.
void fetchPage(benchmark::State& state, LatePage& page, const std::vector<ThumbnailRequest>& before, int& connections)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        const QString cache = root.path() + QStringLiteral("/");
        std::atomic<int> ready{0};
        const ThumbnailCache files(cache);
        // A client of its own each time: the page's connections are opened anew, as the baselines' are.
        auto http = std::make_unique<HttpClient>();
        auto loader = std::make_unique<PictureLoader>(*http);
        if (!before.empty()) {
            ThumbnailFetcher* stalled = loader->newFetcher(&files, {});
            for (const ThumbnailRequest& request : before)
                stalled->enqueue(request);
            stalled->start();
            // Six pictures held by the gateway, and the request that asks for the figure.
            QDeadlineTimer deadline(30000);
            while (page.gateway->stats().value(QStringLiteral("active")).toInt() < 7 && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (deadline.hasExpired())
                state.SkipWithError("the previous list's transfers did not stall");
        }
        const qsizetype logMark = page.gateway->logLines().size();
        state.ResumeTiming();

        QEventLoop wait;
        ThumbnailFetcher* list = loader->newFetcher(&files, [&](const QString&) {
            if (++ready == kPageSize)
                QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
        });
        for (const ThumbnailRequest& request : page.requests)
            list->enqueue(request);
        list->start();
        QTimer::singleShot(60000, &wait, &QEventLoop::quit);
        wait.exec();
        if (ready != kPageSize)
            state.SkipWithError("the fetcher did not cache every thumbnail");

        state.PauseTiming();
        loader.reset();
        http.reset();
        if (QDir(root.path()).entryList(QDir::Files).size() != kPageSize)
            state.SkipWithError("not every thumbnail was cached");
        connections = std::max(connections, pictureConnections(*page.gateway, logMark));
        state.ResumeTiming();
    }
}

void WorkerPage(benchmark::State& state)
{
    int connections = 0;
    fetchPage(state, pages.at(int(state.range(0))), {}, connections);
    state.counters["connections"] = connections;
}

// The same page while the list before it, which the user left, holds six transfers the gateway never
// answers: the new list's pictures must not wait for them.
void PageAfterStalledList(benchmark::State& state)
{
    LatePage& page = pages.at(int(state.range(0)));
    std::vector<ThumbnailRequest> stalled;
    for (int i = 1; i <= 12; ++i)
        stalled.push_back(ThumbnailRequest{
            QStringLiteral("9900%1").arg(i),
            QStringLiteral("http://%1/pic/stalled/%2.jpg").arg(QString::fromLatin1(page.gateway->host())).arg(i)});
    if (!page.gateway->addFault("hang", "/pic/stalled/"))
        fail(QStringLiteral("the gateway took no fault"));
    int connections = 0;
    fetchPage(state, page, stalled, connections);
    page.gateway->clearFaults();
}

size_t collect(char* data, size_t size, size_t count, void* buffer)
{
    static_cast<QByteArray*>(buffer)->append(data, qsizetype(size * count));
    return size * count;
}

// One handle, so every picture after the first travels over the same connection.
bool plainFetch(const std::vector<ThumbnailRequest>& requests)
{
    CURL* curl = curl_easy_init();
    QByteArray body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    bool ok = true;
    for (const ThumbnailRequest& request : requests) {
        body.truncate(0);
        const QByteArray url = thumbnailAddress(request.pictureUrl).toUtf8();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        long status = 0;
        ok = ok && curl_easy_perform(curl) == CURLE_OK &&
             curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
             body.startsWith("\xFF\xD8\xFF");
    }
    curl_easy_cleanup(curl);
    return ok;
}

void PlainCurlPage(benchmark::State& state)
{
    const LatePage& page = pages.at(int(state.range(0)));
    for (auto _ : state)
        if (!plainFetch(page.requests))
            state.SkipWithError("fetch failed");
}

void ParallelCurlPage(benchmark::State& state)
{
    const LatePage& page = pages.at(int(state.range(0)));
    for (auto _ : state)
        if (!parallelFetch(page.curlConfig))
            state.SkipWithError("curl --parallel failed");
}

BENCHMARK(WorkerPage)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PageAfterStalledList)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PlainCurlPage)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ParallelCurlPage)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void preparePage(int latencyMs)
{
    LatePage& page = pages[latencyMs];
    page.gateway = startGateway(latencyMs);
    page.app = std::make_unique<BenchApp>(page.gateway->host());
    const QByteArray answer = fetchHomePage(*page.app->settings);
    pugi::xml_document doc;
    doc.load_buffer(answer.constData(), size_t(answer.size()));
    RequestSink sink(page.requests);
    const SiteSettings& site = page.app->settings->site();
    makePlatformDialect(site.platformApi)->readItems(doc, sink, site.gatewayOrigin());
    if (page.requests.size() != kPageSize)
        fail(QStringLiteral("the page holds %1 items, not %2").arg(page.requests.size()).arg(kPageSize));

    page.curlConfig = scratch.filePath(QStringLiteral("page-%1.curl").arg(latencyMs));
    writeParallelConfig(page.requests, page.curlConfig);

    // The gateway draws each picture at its first request; every contender then fetches the same bytes.
    if (!plainFetch(page.requests))
        fail(QStringLiteral("the pictures cannot be fetched"));
    if (!parallelFetch(page.curlConfig))
        fail(QStringLiteral("curl --parallel cannot fetch the pictures (is the curl tool installed?)"));
}

} // namespace

int main(int argc, char** argv)
{
    return benchMain<QCoreApplication>(argc, argv, "bench_thumbnails", [&] {
        if (!scratch.isValid())
            fail(QStringLiteral("no temporary folder"));
        curl_global_init(CURL_GLOBAL_DEFAULT);
        preparePage(20);
        preparePage(100);
        runBenchmarks();
        pages.clear();
    });
}
