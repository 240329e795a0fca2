// Decoding a stored value and signing a request, beside a bare MD5 of the bytes the signature digests.
// Report only: the signature is computed once per request, next to a network round trip.
#include "api/itemquery.h"
#include "api/requestsigner.h"
#include "bench/benchapp.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <benchmark/benchmark.h>

using namespace tessaly::bench;

namespace {

BenchApp* benchApp = nullptr;
QList<QByteArray> params; // the item query's 19 elements, unsigned
QByteArray digested;      // secret and the stripped, sorted elements: what MD5 runs over

void DecodeAndSign(benchmark::State& state)
{
    const Settings& settings = *benchApp->settings;
    const RequestSigner signer(settings.platformAccount()); // decodes the secret at every signature
    for (auto _ : state) {
        benchmark::DoNotOptimize(settings.decodeStoredValue(settings.storedAppKey()));
        benchmark::DoNotOptimize(signer.sign(params));
    }
}

void Md5Only(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(digested, QCryptographicHash::Md5));
}

void BuildWholeQuery(benchmark::State& state)
{
    const Settings& settings = *benchApp->settings;
    for (auto _ : state)
        benchmark::DoNotOptimize(makePlatformDialect(settings.site().platformApi)
                                     ->itemQuery(settings.platformAccount(), QueryMode::Keyword, settings.homeKeyword(),
                                                 QStringLiteral("0"), 7, {}));
}

void makeParams()
{
    const Settings& settings = *benchApp->settings;
    const QString timestamp = QStringLiteral("2024-05-01 12:00:00");
    params = buildItemQueryParams(settings.platformAccount(), QueryMode::Keyword, QStringLiteral("连衣裙"),
                                  QStringLiteral("0"), 1, timestamp);
    // The signed list carries the keyword percent-encoded and the signature; sign the list as it was
    // before, with the keyword as UTF-8 and the signature empty.
    const QByteArray signature = params[11].mid(6);
    params[6] = "&keyword=" + QStringLiteral("连衣裙").toUtf8();
    params[11] = "&sign=";
    QList<QByteArray> stripped = params;
    for (QByteArray& p : stripped) {
        p.replace("=", "");
        p.replace("&", "");
        p.replace("sign", "");
    }
    RequestSigner::sortParams(stripped);
    digested = settings.decodeStoredBytes(settings.storedAppSecret());
    for (const QByteArray& p : stripped)
        digested += p;
    if (QCryptographicHash::hash(digested, QCryptographicHash::Md5).toHex().toUpper() != signature ||
        RequestSigner(settings.platformAccount()).sign(params) != signature)
        fail(QStringLiteral("the baseline does not digest the bytes the signature digests"));
}

} // namespace

BENCHMARK(DecodeAndSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(Md5Only)->Unit(benchmark::kMicrosecond);
BENCHMARK(BuildWholeQuery)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return benchMain<QCoreApplication>(argc, argv, "bench_signing", [&] {
        BenchApp bench("127.0.0.1:9");
        benchApp = &bench;
        makeParams();
        runBenchmarks();
        benchApp = nullptr;
    });
}
