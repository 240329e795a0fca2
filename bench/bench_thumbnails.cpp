// Thumbnails of one 40-item page from tessaly-gateway answering every request late (20 ms and 100 ms,
// one gateway each): the time until a fetcher has all 40 checked and cached, beside a plain
// sequential libcurl fetch of the same 40 pictures into memory over one handle, and beside the curl
// tool fetching them six at a time (`curl --parallel --parallel-max 6`), which is what a browser does.
// Every round starts cold: a new registry (and so new connections) for ours, a new handle or process
// for the others. The connections one page used are counted from the gateway's request log.
#include "api/curlinit.h"
#include "bench/benchapp.h"
#include "thumbnails/thumbnailcache.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <pugixml.hpp>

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

void WorkerPage(benchmark::State& state)
{
    LatePage& page = pages.at(int(state.range(0)));
    int connections = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        const QString cache = root.path() + QStringLiteral("/");
        std::mutex lock;
        std::condition_variable allReady;
        int ready = 0;
        const qsizetype logMark = page.gateway->logLines().size();
        state.ResumeTiming();

        const ThumbnailCache files(cache);
        auto registry = std::make_unique<WorkerRegistry>();
        auto worker = std::make_unique<ThumbnailFetcher>(
            *registry, &files,
            [&](const QString&) {
                std::lock_guard guard(lock);
                if (++ready == kPageSize)
                    allReady.notify_one();
            },
            DownloadOptions{});
        ThumbnailFetcher* raw = worker.get();
        registry->registerWorker(WorkerEntry{raw->id(), std::move(worker)});
        for (const ThumbnailRequest& request : page.requests)
            raw->enqueue(request);
        raw->start();
        {
            std::unique_lock guard(lock);
            if (!allReady.wait_for(guard, std::chrono::seconds(60), [&] { return ready == kPageSize; }))
                state.SkipWithError("the fetcher did not cache every thumbnail");
        }

        state.PauseTiming();
        registry.reset();
        if (QDir(root.path()).entryList(QDir::Files).size() != kPageSize)
            state.SkipWithError("not every thumbnail was cached");
        connections = std::max(connections, pictureConnections(*page.gateway, logMark));
        state.ResumeTiming();
    }
    state.counters["connections"] = connections;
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
    makePlatformDialect(site.platformApi)->readItems(doc, sink, site.gatewayScheme);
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
        tessalyCurlGlobalInit();
        preparePage(20);
        preparePage(100);
        runBenchmarks();
        pages.clear();
    });
}
