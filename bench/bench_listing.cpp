// The list's hot paths, each beside the bare library doing the same work in the same run:
//   Answer*      a real 40-item answer of tessaly-gateway (fetched once) to 40 rows in the model,
//                beside the bare pugixml parse of the same bytes;
//   Sort*        100,000 rows sorted by credit, price and volume, beside std::stable_sort of the
//                same keys precomputed;
//   Favorites*   10,000 favourites listed into the view as the main window lists them, beside a bare
//                select of the same rows (sqlite3 itself, and through Qt SQL);
//   PaintViewport  a full viewport of rows with their thumbnails cached, rendered into an image.
//   PaintViewportLongFields  the same with every text at the longest an answer may make it.
// The list is a real QListView on the offscreen platform.
#include "bench/benchapp.h"
#include "store/answertext.h"
#include "store/itemmodel.h"
#include "views/itemview.h"
#include "views/previewwindow.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

using namespace tessaly::bench;

namespace {

constexpr int kSortRows = 100000;
constexpr int kFavoriteRows = 10000;
// The item list's size in the 900 x 650 main window.
constexpr QSize listSize(690, 540);

// Everything the benchmarks share, made once.
struct BenchWorld {
    std::unique_ptr<GatewayProcess> gateway;
    std::unique_ptr<BenchApp> app;
    QByteArray answer;
    std::unique_ptr<PlatformDialect> dialect; // the one the settings name, which read the answer
    std::unique_ptr<QWidget> window;
    std::unique_ptr<PreviewWindow> preview;
    ItemView* list = nullptr;
    enum class Phase { Empty, Page, SortRows, Favorites } phase = Phase::Empty;
};
BenchWorld* sharedWorld = nullptr;

// What the query controller does with the reader's calls, the worker left out: records into the
// model in one insertion, thumbnail requests.
class ListSink : public ItemSink {
public:
    explicit ListSink(ItemModel& items) : m_items(items) {}
    void beginList() override { requests.clear(); }
    void addNode(const QString&) override {}
    void addItem(std::unique_ptr<Item> record, ThumbnailRequest request) override
    {
        m_records << std::move(*record);
        requests.push_back(std::move(request));
    }
    void endList() override { m_items.append(std::exchange(m_records, {})); }
    std::vector<ThumbnailRequest> requests;

private:
    ItemModel& m_items;
    QList<Item> m_records;
};

ItemModel& items()
{
    return *sharedWorld->app->items;
}

void listAnswer()
{
    items().clear();
    sharedWorld->app->favorites->clearListed();
    pugi::xml_document doc;
    doc.load_buffer(sharedWorld->answer.constData(), size_t(sharedWorld->answer.size()));
    ListSink sink(items());
    sharedWorld->dialect->readItems(doc, sink, sharedWorld->app->settings->site().gatewayOrigin());
}

// ---------------------------------------------------------------- answer to rows

void AnswerToRows(benchmark::State& state)
{
    for (auto _ : state) {
        listAnswer();
        if (items().rowCount() != 40)
            state.SkipWithError("the answer did not give 40 rows");
        state.PauseTiming();
        QCoreApplication::processEvents(); // the view lays the rows out between two lists, as it would
        state.ResumeTiming();
    }
    sharedWorld->phase = BenchWorld::Phase::Page;
}

void AnswerParseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed =
            doc.load_buffer(sharedWorld->answer.constData(), size_t(sharedWorld->answer.size()));
        if (!parsed)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.document_element());
    }
}

// ---------------------------------------------------------------- sort

// Deterministic records shaped like the platform's: prices with cents, credit levels 1 to 20,
// volumes up to a few thousand.
std::unique_ptr<Item> madeRecord(int i, QRandomGenerator& random)
{
    auto r = std::make_unique<Item>();
    r->id = QString::number(20000000000LL + i);
    r->title = QStringLiteral("春秋新款韩版修身显瘦长袖连衣裙 女装 %1").arg(i);
    r->sellerNick = QStringLiteral("店铺%1").arg(i % 997);
    r->clickUrl = QStringLiteral("http://s.click.example/t?e=%1").arg(i);
    r->shopClickUrl = QStringLiteral("http://shop.example/%1").arg(i % 997);
    r->price = QString::number(random.bounded(1, 200000) / 100.0, 'f', 2);
    r->commission = random.bounded(1, 5000) / 100.0;
    r->pictureUrl = QStringLiteral("http://img.example/bao/%1.jpg").arg(i);
    r->cashBack = cashBackOf(r->commission);
    r->credit = int(random.bounded(1, 21));
    r->location = QStringLiteral("浙江 杭州");
    r->volume = int(random.bounded(0, 5000));
    return r;
}

void ensureSortRows()
{
    if (sharedWorld->phase == BenchWorld::Phase::SortRows)
        return;
    items().clear();
    sharedWorld->app->favorites->clearListed();
    QRandomGenerator random(42);
    QList<Item> records;
    records.reserve(kSortRows);
    for (int i = 0; i < kSortRows; ++i)
        records << std::move(*madeRecord(i, random));
    items().append(std::move(records));
    QCoreApplication::processEvents();
    sharedWorld->phase = BenchWorld::Phase::SortRows;
}

// column: 0 credit, 1 price, 2 volume; descending, as the first press of a sort button sorts.
void SortRowsBy(benchmark::State& state)
{
    ensureSortRows();
    const auto column = quint8(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        items().sort(-1); // the rows back in the order they arrived in, as the sort box's first entry does
        QCoreApplication::processEvents();
        state.ResumeTiming();
        items().sort(column, Qt::DescendingOrder);
    }
    // Every row is still there, in the order asked for.
    qint32 previous = std::numeric_limits<qint32>::max();
    for (int row = 0; row < items().rowCount(); ++row) {
        const qint32 key = ItemModel::sortKey(items().item(row), column);
        if (key > previous) {
            state.SkipWithError("rows out of order");
            break;
        }
        previous = key;
    }
    if (items().rowCount() != kSortRows)
        state.SkipWithError("rows lost");
}

void SortKeysOnly(benchmark::State& state)
{
    ensureSortRows();
    const auto column = quint8(state.range(0));
    std::vector<qint32> keys;
    items().sort(-1); // the keys in the order the rows arrived in, as each sorting round starts from
    for (int row = 0; row < items().rowCount(); ++row)
        keys.push_back(ItemModel::sortKey(items().item(row), column));
    std::vector<qint32> work;
    for (auto _ : state) {
        state.PauseTiming();
        work = keys;
        state.ResumeTiming();
        std::stable_sort(work.begin(), work.end(), std::greater<>());
        benchmark::DoNotOptimize(work.data());
    }
}

// ---------------------------------------------------------------- favourites

QString databasePath()
{
    return sharedWorld->app->appPath + QStringLiteral("data/data.db");
}

void fillFavorites()
{
    const QString name = QStringLiteral("bench-fill");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath());
        if (!db.open())
            fail(db.lastError().text());
        QSqlQuery q(db);
        db.transaction();
        q.prepare(QStringLiteral("INSERT INTO info (fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, "
                                 "fFanxian, fXiaoCount, fCredit, fAddress, fVolume) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        QRandomGenerator random(7);
        for (int i = 0; i < kFavoriteRows; ++i) {
            const auto r = madeRecord(i, random);
            for (const QVariant& v :
                 {QVariant(r->id), QVariant(r->title), QVariant(r->sellerNick), QVariant(r->clickUrl),
                  QVariant(r->shopClickUrl), QVariant(r->price), QVariant(QString::number(r->commission, 'g', 15)),
                  QVariant(r->pictureUrl), QVariant(QString::number(r->cashBack, 'g', 15)), QVariant(r->salesCount),
                  QVariant(r->credit), QVariant(r->location), QVariant(r->volume)})
                q.addBindValue(v);
            if (!q.exec())
                fail(q.lastError().text());
        }
        if (!db.commit())
            fail(db.lastError().text());
    }
    QSqlDatabase::removeDatabase(name);
}

// The main window's favourites listing (OpenFavorites, ShowFavorites): the list emptied, every row
// read into a record, its id, its thumbnail request and its row. The worker is made and filled but
// released unstarted, so no picture fetch runs under the next round.
void listFavorites()
{
    BenchApp& app = *sharedWorld->app;
    app.items->clear();
    app.favorites->clearListed();
    ThumbnailFetcher* worker = nullptr;
    QStringList ids;
    QList<Item> records;
    app.favorites->read([&](std::unique_ptr<Item> record) {
        if (!worker)
            worker = app.thumbnails->newFetcher();
        ids << record->id;
        worker->enqueue(ThumbnailRequest{record->id, record->pictureUrl});
        records << std::move(*record);
    });
    app.favorites->markListed(ids);
    app.items->append(std::move(records));
}

void FavoritesToRows(benchmark::State& state)
{
    for (auto _ : state) {
        listFavorites();
        state.PauseTiming();
        if (items().rowCount() != kFavoriteRows)
            state.SkipWithError("not every favourite was listed");
        sharedWorld->app->thumbnails->stopFetchers();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    sharedWorld->phase = BenchWorld::Phase::Favorites;
}

void FavoritesSelectSqlite(benchmark::State& state)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, fFanxian, "
                       "fXiaoCount, fCredit, fAddress, fVolume FROM info",
                       -1, &stmt, nullptr);
    for (auto _ : state) {
        int rows = 0;
        size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < 13; ++c) {
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                bytes += size_t(sqlite3_column_bytes(stmt, c));
            }
            ++rows;
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(bytes);
        if (rows != kFavoriteRows)
            state.SkipWithError("rows missing");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void FavoritesSelectQtSql(benchmark::State& state)
{
    const QString name = QStringLiteral("bench-select");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath());
        db.open();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, "
                                 "fFanxian, fXiaoCount, fCredit, fAddress, fVolume FROM info"));
        for (auto _ : state) {
            q.exec();
            int rows = 0;
            while (q.next()) {
                for (int c = 0; c < 13; ++c)
                    benchmark::DoNotOptimize(q.value(c));
                ++rows;
            }
            q.finish();
            if (rows != kFavoriteRows)
                state.SkipWithError("rows missing");
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// ---------------------------------------------------------------- paint

void PaintViewport(benchmark::State& state)
{
    if (sharedWorld->phase != BenchWorld::Phase::Page) {
        listAnswer();
        QCoreApplication::processEvents();
        sharedWorld->phase = BenchWorld::Phase::Page;
    }
    // The cached thumbnails handed to the rows, as the reports of the fetcher hand them.
    for (int row = 0; row < items().rowCount(); ++row) {
        const QString& id = items().item(row).id;
        items().setThumbnail(id, sharedWorld->app->thumbnails->thumbnail(id, ItemModel::thumbnailSize));
    }
    QWidget* viewport = sharedWorld->list->viewport();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    viewport->render(&image);
    int loaded = 0;
    for (int row = 0; row < items().rowCount(); ++row)
        loaded += items().index(row).data(ItemModel::ThumbnailStateRole).toInt() == ItemModel::ThumbnailReady ? 1 : 0;
    const int visible = (viewport->height() + ItemView::rowHeight - 1) / ItemView::rowHeight;
    if (loaded < visible)
        state.SkipWithError("the visible rows did not load their thumbnails");
    for (auto _ : state)
        viewport->render(&image);
    state.counters["rows"] = visible;
}

// A viewport of rows whose every text is as long as an answer may make it: the title, the seller's
// name, the price and the coupons at their bounds. A row paints in about the time of a row of real
// texts, whatever the answer sent.
void PaintViewportLongFields(benchmark::State& state)
{
    QList<Item> records;
    for (int row = 0; row < 40; ++row) {
        Item r;
        r.id = QStringLiteral("long-%1").arg(row);
        r.title = QString(kTitleChars, QChar(u'裙'));
        r.sellerNick = QString(kNameChars, QChar(u'W'));
        r.price = QStringLiteral("99999999.") + QString(22, QChar(u'9'));
        r.priceBeforePromotions = r.price;
        r.couponInfo = QString(kCouponEntries * kCouponTextChars, QChar(u'减'));
        r.couponAmount = QStringLiteral("99999999");
        r.tmall = true;
        r.volume = std::numeric_limits<qint32>::max();
        records.append(r);
    }
    items().clear();
    items().append(std::move(records));
    sharedWorld->phase = BenchWorld::Phase::Empty; // the page's rows are gone
    QCoreApplication::processEvents();
    QWidget* viewport = sharedWorld->list->viewport();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        viewport->render(&image);
    state.counters["rows"] = (viewport->height() + ItemView::rowHeight - 1) / ItemView::rowHeight;
}

// ---------------------------------------------------------------- set-up

// Every picture of the page, fetched once into the cache folder, so the rows paint thumbnails.
void cacheThumbnails()
{
    HttpClient loader;
    for (int row = 0; row < items().rowCount(); ++row) {
        const Item* record = &items().item(row);
        const QByteArray jpeg = loader.fetch(thumbnailAddress(record->pictureUrl).toUtf8()).body;
        QFile f(sharedWorld->app->thumbnails->path(record->id));
        if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size())
            fail(QStringLiteral("cannot write ") + f.fileName());
    }
}

void makeWorld(BenchWorld& world)
{
    world.gateway = startGateway();
    world.app = std::make_unique<BenchApp>(world.gateway->host());
    world.answer = fetchHomePage(*world.app->settings);
    world.dialect = makePlatformDialect(world.app->settings->site().platformApi);
    world.window = std::make_unique<QWidget>();
    world.window->resize(listSize);
    world.preview = std::make_unique<PreviewWindow>(*world.app->thumbnails, nullptr);
    world.list = new ItemView(*world.app->skin, *world.preview, world.window.get());
    world.list->setFrameShape(QFrame::NoFrame);
    world.list->setGeometry(QRect(QPoint(0, 0), listSize));
    world.list->setModel(world.app->items.get());
    world.window->show();
    QCoreApplication::processEvents();
    sharedWorld = &world;
    listAnswer();
    cacheThumbnails();
    fillFavorites();
}

} // namespace

BENCHMARK(AnswerToRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnswerParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(PaintViewport)->Unit(benchmark::kMicrosecond);
BENCHMARK(PaintViewportLongFields)->Unit(benchmark::kMicrosecond);
BENCHMARK(SortRowsBy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(SortKeysOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(FavoritesToRows)->Unit(benchmark::kMillisecond);
BENCHMARK(FavoritesSelectSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(FavoritesSelectQtSql)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMain<QApplication>(argc, argv, "bench_listing", [&] {
        BenchWorld world;
        makeWorld(world);
        runBenchmarks();
        world.window.reset(); // the view before the preview window and the skin it draws with
        sharedWorld = nullptr;
    });
}
