// Thumbnails of one 40-item page from tessaly-gateway answering every request 20 ms late: the time
// until a worker has all 40 checked and cached, beside a plain sequential libcurl fetch of the same 40
// pictures into memory over one handle. The ratio of the two is the worker's overhead.
#include "api/curlinit.h"
#include "bench/benchapp.h"
#include "thumbnails/thumbnailfetcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <pugixml.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tessaly::bench;

namespace {

constexpr int pageSize = 40;
constexpr int latencyMs = 20;

// The page's thumbnail requests, in answer order, as LoadItems queues them.
std::vector<ThumbnailRequest> requests;

class RequestSink : public ItemSink {
public:
    void beginList() override {}
    void addNode(const QString&) override {}
    void addItem(std::unique_ptr<Item>, ThumbnailRequest request) override { requests.push_back(std::move(request)); }
    void endList() override {}
};

void WorkerPage(benchmark::State& state)
{
    WorkerRegistry registry;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        const QString cache = root.path() + QStringLiteral("/");
        std::mutex lock;
        std::condition_variable allReady;
        int ready = 0;
        state.ResumeTiming();

        auto worker = std::make_unique<ThumbnailFetcher>(
            registry, cache,
            [&](const QString&) {
                std::lock_guard guard(lock);
                if (++ready == pageSize)
                    allReady.notify_one();
            },
            DownloadOptions{});
        ThumbnailFetcher* raw = worker.get();
        registry.registerWorker(WorkerEntry{raw->id(), std::move(worker)});
        for (const ThumbnailRequest& request : requests)
            raw->enqueue(request);
        raw->start();
        {
            std::unique_lock guard(lock);
            if (!allReady.wait_for(guard, std::chrono::seconds(60), [&] { return ready == pageSize; }))
                state.SkipWithError("the worker did not cache every thumbnail");
        }

        state.PauseTiming();
        while (registry.count() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (QDir(root.path()).entryList(QDir::Files).size() != pageSize)
            state.SkipWithError("not every thumbnail was cached");
        state.ResumeTiming();
    }
}

size_t collect(char* data, size_t size, size_t count, void* buffer)
{
    static_cast<QByteArray*>(buffer)->append(data, qsizetype(size * count));
    return size * count;
}

// One handle, so every picture after the first travels over the same connection.
bool plainFetch()
{
    CURL* curl = curl_easy_init();
    QByteArray body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    bool ok = true;
    for (const ThumbnailRequest& request : requests) {
        body.truncate(0);
        const QByteArray url = (request.pictureUrl + QStringLiteral("_b.jpg")).toUtf8();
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
    for (auto _ : state)
        if (!plainFetch())
            state.SkipWithError("fetch failed");
}

BENCHMARK(WorkerPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PlainCurlPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return benchMain<QCoreApplication>(argc, argv, "bench_thumbnails", [&] {
        const auto gateway = startGateway(latencyMs);
        BenchApp bench(gateway->host());
        const QByteArray answer = fetchHomePage(*bench.settings);
        pugi::xml_document doc;
        doc.load_buffer(answer.constData(), size_t(answer.size()));
        RequestSink sink;
        readItems(doc, sink);
        if (requests.size() != pageSize)
            fail(QStringLiteral("the page holds %1 items, not %2").arg(requests.size()).arg(pageSize));
        tessalyCurlGlobalInit();
        // The gateway draws each picture at its first request; both sides then fetch the same bytes.
        if (!plainFetch())
            fail(QStringLiteral("the pictures cannot be fetched"));
        runBenchmarks();
    });
}
