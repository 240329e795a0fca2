#pragma once
// Shared set-up of the benchmarks: the real tessaly-gateway on a free port, an app folder made by
// tessaly-cli for it, and the skin, settings, cache, favourites and records opened on that folder, as
// the program opens them.
#include "api/platformdialect.h"
#include "net/httpclient.h"
#include "skin/skin.h"
#include "store/favorites.h"
#include "store/itemmodel.h"
#include "store/settings.h"
#include "store/sitesettings.h"
#include "tests/gatewayprocess.h"
#include "thumbnails/thumbnailcache.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tessaly::bench {

[[noreturn]] inline void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// A complete app folder for the gateway at host, made the way a deployment makes it. The local flag
// keeps the thumbnail cache at exit, so no run sends folders to the desktop's trash.
inline void makeAppFolder(const QString& dir, const QByteArray& host)
{
    QProcess cli;
    cli.setProgram(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"));
    cli.setArguments({QStringLiteral("make-app-folder"), dir, QStringLiteral("--gateway"), QString::fromLatin1(host),
                      QStringLiteral("--app-key"), QString::fromLatin1(GatewayProcess::appKey()),
                      QStringLiteral("--app-secret"), QString::fromLatin1(GatewayProcess::appSecret())});
    cli.start();
    if (!cli.waitForFinished(120000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        fail(QStringLiteral("tessaly-cli make-app-folder failed: ") +
             QString::fromLocal8Bit(cli.readAllStandardError()));
    QFile local(dir + QStringLiteral("/config.ini"));
    if (!local.open(QIODevice::WriteOnly) || local.write("[config]\r\ndeltmp=1\r\n") < 0)
        fail(QStringLiteral("cannot write ") + local.fileName());
}

// An app folder opened as the program opens it.
struct BenchApp {
    QTemporaryDir dir;
    QString appPath;
    std::unique_ptr<Skin> skin;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ThumbnailCache> thumbnails;
    std::unique_ptr<Favorites> favorites;
    std::unique_ptr<ItemModel> items;

    explicit BenchApp(const QByteArray& gatewayHost)
    {
        if (!dir.isValid())
            fail(QStringLiteral("no temporary folder"));
        appPath = dir.path() + u'/';
        makeAppFolder(dir.path(), gatewayHost);
        const SiteSettings site = SiteSettings::load(appPath);
        skin = std::make_unique<Skin>(appPath + QStringLiteral("data/skin.isn"), site.archivePasswordBytes());
        settings = std::make_unique<Settings>(site, skin->archive(), AppFolders(appPath));
        thumbnails = std::make_unique<ThumbnailCache>(*settings);
        favorites = std::make_unique<Favorites>(appPath + QStringLiteral("data/data.db"));
        items = std::make_unique<ItemModel>(*favorites);
    }
    ~BenchApp()
    {
        thumbnails.reset();
        items.reset();
        favorites.reset();
        settings.reset();
    }
};

// A gateway started for the benchmark; latencyMs is added to every answer.
inline std::unique_ptr<GatewayProcess> startGateway(int latencyMs = 0)
{
    QStringList args;
    if (latencyMs > 0)
        args << QStringLiteral("--latency-ms") << QString::number(latencyMs);
    auto gateway = std::make_unique<GatewayProcess>(args);
    if (!gateway->start())
        fail(QStringLiteral("tessaly-gateway did not start: ") + gateway->error());
    return gateway;
}

// The answer's bytes for page 1 of the home keyword, as the client asks for it.
inline QByteArray fetchHomePage(const Settings& settings)
{
    const QByteArray body = HttpClient()
                                .fetch(makePlatformDialect(settings.site().platformApi)
                                           ->itemQuery(settings.platformAccount(), QueryMode::Keyword,
                                                       settings.homeKeyword(), QStringLiteral("0"), 1, {}))
                                .body;
    if (!body.contains("<taobaoke_item>"))
        fail(QStringLiteral("the gateway's answer holds no items: ") + QString::fromUtf8(body.left(300)));
    return body;
}

// The curl tool's list of the pictures of a page (each to /dev/null), for parallelFetch.
inline void writeParallelConfig(const std::vector<ThumbnailRequest>& requests, const QString& path)
{
    QFile config(path);
    if (!config.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write ") + path);
    for (const ThumbnailRequest& request : requests)
        config.write("url = \"" + thumbnailAddress(request.pictureUrl).toUtf8() + "\"\noutput = \"/dev/null\"\n");
}

// What a browser does with a page's pictures: the curl tool fetching the addresses of config six at a
// time, each body thrown away. False when the tool failed (or is missing).
inline bool parallelFetch(const QString& config)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("6"),
                QStringLiteral("--fail"), QStringLiteral("--silent"), QStringLiteral("--config"), config});
    return curl.waitForFinished(60000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

// A benchmark program's frame: the application and the benchmark library set up, then body, which
// prepares what the benchmarks need and runs them; an exception ends the program with its message.
template <typename Application>
int benchMain(int argc, char** argv, const char* name, const std::function<void()>& body)
{
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

// Runs the benchmarks the command line asks for.
inline void runBenchmarks()
{
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

} // namespace tessaly::bench
