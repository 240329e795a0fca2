// Thumbnails of one 40-item page from a local server that answers each picture after 20 ms: the
// time until a worker has all 40 checked and cached, beside a plain sequential libcurl fetch of the
// same 40 pictures into memory over one handle. The ratio of the two is the worker's overhead.
#include "store/uDownimg.h"
#include "store/ucurlinit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int PageSize = 40;
constexpr auto Latency = std::chrono::milliseconds(20);

class TBenchServer {
public:
    TBenchServer()
    {
        QImage image(160, 160, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 37 % 256, y * 53 % 256, (x ^ y) % 256));
        QBuffer buffer(&Jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");

        Server.set_tcp_nodelay(true);
        Server.set_keep_alive_max_count(1000);
        Server.Get(R"(/pic/(\d+)\.jpg_b\.jpg)", [this](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(Latency);
            response.set_content(Jpeg.constData(), size_t(Jpeg.size()), "image/jpeg");
        });
        Port = Server.bind_to_any_port("127.0.0.1");
        Thread = std::thread([this] { Server.listen_after_bind(); });
        while (!Server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TBenchServer()
    {
        Server.stop();
        Thread.join();
    }
    QString Address(int i) const
    {
        return QStringLiteral("http://127.0.0.1:%1/pic/%2.jpg").arg(Port).arg(100000 + i);
    }

    QByteArray Jpeg;

private:
    httplib::Server Server;
    int Port = 0;
    std::thread Thread;
};

TBenchServer* Server = nullptr;

void WorkerPage(benchmark::State& state)
{
    TWorkerRegistry registry;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        const QString cache = root.path() + QStringLiteral("/");
        std::mutex lock;
        std::condition_variable allReady;
        int ready = 0;
        state.ResumeTiming();

        auto worker = std::make_unique<TImgDown>(
            registry, cache,
            [&](const QString&) {
                std::lock_guard guard(lock);
                if (++ready == PageSize)
                    allReady.notify_one();
            },
            TDownloadOptions{});
        TImgDown* raw = worker.get();
        registry.RegisterWorker(TWorkerEntry{raw->ThreadId(), std::move(worker)});
        for (int i = 0; i < PageSize; ++i)
            raw->Enqueue(TDownPic{QString::number(100000 + i), Server->Address(i)});
        raw->Start();
        {
            std::unique_lock guard(lock);
            allReady.wait(guard, [&] { return ready == PageSize; });
        }

        state.PauseTiming();
        while (registry.Count() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (QDir(root.path()).entryList(QDir::Files).size() != PageSize)
            state.SkipWithError("not every thumbnail was cached");
        state.ResumeTiming();
    }
}

size_t Collect(char* data, size_t size, size_t count, void* buffer)
{
    static_cast<QByteArray*>(buffer)->append(data, qsizetype(size * count));
    return size * count;
}

void PlainCurlPage(benchmark::State& state)
{
    TessalyCurlGlobalInit();
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        QByteArray body;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        for (int i = 0; i < PageSize; ++i) {
            body.truncate(0);
            const QByteArray url = (Server->Address(i) + QStringLiteral("_b.jpg")).toUtf8();
            curl_easy_setopt(curl, CURLOPT_URL, url.constData());
            if (curl_easy_perform(curl) != CURLE_OK || body != Server->Jpeg)
                state.SkipWithError("fetch failed");
        }
        curl_easy_cleanup(curl);
    }
}

BENCHMARK(WorkerPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(PlainCurlPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TBenchServer server;
    Server = &server;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Server = nullptr;
    return 0;
}
