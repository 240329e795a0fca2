// A list request that waits, as the user meets it: the real main window (offscreen platform) against
// tessaly-gateway, which holds every REST answer 1.5 s once the first list is on screen. Each round
// posts a call to the UI thread, presses 下一页 with a mouse click, posts a second call as soon as the
// click returns, and takes the time from just before the click to when both calls have run: how long
// the window leaves its events unprocessed while a page is on its way. The round then waits for the
// new page's rows and their thumbnails, so every round starts from a settled window; every eight pages
// a click on 首页 (not timed) goes back to the home keyword's page 1, so each page is a full one. Only the window's
// controls, its lists, its cache folder and the gateway are looked at, never how the window makes its requests. Every
// wait is bounded (10 s); a window that does not get there ends the benchmark with an error.
#include "app/guardedapplication.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "bench/benchapp.h"
#include "bench/probeclock.h"
#include "store/itemmodel.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QFileInfo>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <functional>

using namespace tessaly::bench;

namespace {

constexpr int kHeldMs = 1500;       // how long the gateway holds each item answer
constexpr int kWaitMs = 10000;      // the most any wait for the window may take
constexpr int kPageRows = 40;       // a full page
constexpr int kTurnsBeforeHome = 8; // the home keyword's first pages are all full ones
constexpr int kPollMs = 5;

// The window and what the benchmark reaches in it, made once.
struct WindowWorld {
    std::unique_ptr<GatewayProcess> gateway;
    QTemporaryDir appDir;
    QTemporaryDir xdgData;
    std::unique_ptr<Program> program; // its services and the window on them
    MainWindow* window = nullptr;
    QAbstractButton* nextPage = nullptr;
    QAbstractButton* home = nullptr;
    QListView* itemView = nullptr;
    QTreeView* categoryView = nullptr;
    QStringList notices; // message boxes and caught errors the window would have shown
    int turns = 0;       // pages turned since the last page 1
};
WindowWorld* world = nullptr;

// Runs the event loop until done() holds, checking every few milliseconds, for at most timeoutMs.
bool waitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(kPollMs);
    loop.exec();
    return done();
}

// The ids of the rows the item list shows, in order.
QStringList rowIds()
{
    const QAbstractItemModel* rows = world->itemView->model();
    QStringList ids;
    for (int row = 0; row < rows->rowCount(); ++row)
        ids << rows->index(row, 0).data(ItemModel::IdRole).toString();
    return ids;
}

// A full page other than the one listed before, with every thumbnail in the cache folder.
bool newPageSettled(const QStringList& before)
{
    const QStringList ids = rowIds();
    if (ids.size() != kPageRows || ids == before)
        return false;
    for (const QString& id : ids)
        if (!QFileInfo::exists(world->window->thumbnails().path(id)))
            return false;
    return world->nextPage->isEnabled();
}

QString waitError(const char* what)
{
    QString text = QString::fromLatin1(what);
    if (!world->notices.isEmpty())
        text += QStringLiteral("; the window said: ") + world->notices.last();
    return text;
}

// Page 1 of the home keyword, through the 首页 button.
bool backToFirstPage(benchmark::State& state)
{
    const QStringList before = rowIds();
    QTest::mouseClick(world->home, Qt::LeftButton);
    if (!waitFor([&] { return newPageSettled(before); })) {
        state.SkipWithError(qPrintable(waitError("首页 did not list a full page with its thumbnails")));
        return false;
    }
    world->turns = 0;
    return true;
}

void ListWaitToNextEvent(benchmark::State& state)
{
    for (auto _ : state) {
        if (world->turns >= kTurnsBeforeHome && !backToFirstPage(state))
            break;
        const QStringList before = rowIds();
        // One call posted just before the click, and one as soon as the click returns: a window that
        // only put its wait off to its next event would hold the second.
        int ran = 0;
        long long ranNs = 0;
        QObject context; // goes first, and the posted calls with it, when a wait fails
        const auto post = [&] {
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    ranNs = monotonicNs();
                    ++ran;
                },
                Qt::QueuedConnection);
        };
        post();
        const long long start = monotonicNs();
        QTest::mouseClick(world->nextPage, Qt::LeftButton);
        post();
        if (!waitFor([&] { return ran == 2; })) {
            state.SkipWithError("the UI thread did not process the posted calls");
            break;
        }
        state.SetIterationTime(double(ranNs - start) / 1e9);
        if (!waitFor([&] { return newPageSettled(before); })) {
            state.SkipWithError(qPrintable(waitError("the next page was not listed with its thumbnails")));
            break;
        }
        ++world->turns;
    }
}

BENCHMARK(ListWaitToNextEvent)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The gateway, an app folder for it, the window shown with its first list and top categories read
// and the first page's thumbnails cached; then the gateway starts holding every REST answer.
void makeWorld(WindowWorld& w)
{
    if (!w.appDir.isValid() || !w.xdgData.isValid())
        fail(QStringLiteral("no temporary folder"));
    // The desktop's data folder is the run's own: nothing the window puts there outlives the run.
    qputenv("XDG_DATA_HOME", QFile::encodeName(w.xdgData.path()));
    w.gateway = startGateway();
    makeAppFolder(w.appDir.path(), w.gateway->host());

    MainWindowHooks hooks;
    hooks.message = [&w](const QString& caption, const QString& text) { w.notices << caption + u'|' + text; };
    hooks.openUrl = [](const QUrl&) {};
    GuardedApplication::errorSink = [&w](const QString& message) { w.notices << message; };
    w.program = std::make_unique<Program>(AppFolders(w.appDir.path() + u'/'), hooks);
    w.window = &w.program->window();
    w.nextPage = w.window->findChild<QAbstractButton*>(QStringLiteral("nextPageButton"));
    w.home = w.window->findChild<QAbstractButton*>(QStringLiteral("homeButton"));
    w.itemView = w.window->findChild<QListView*>(QStringLiteral("itemView"));
    w.categoryView = w.window->findChild<QTreeView*>(QStringLiteral("categoryView"));
    if (!w.nextPage || !w.home || !w.itemView || !w.categoryView)
        fail(QStringLiteral("the window has no next page or home button, item list or category tree"));
    w.window->show();
    world = &w;
    const bool listed =
        waitFor([&w] { return newPageSettled({}) && w.categoryView->model()->rowCount() > 0; }, 3 * kWaitMs);
    if (!listed)
        fail(waitError("the window did not list its first page and categories"));
    if (!w.gateway->addFault("latency", "/router/rest", 0, 0, kHeldMs))
        fail(QStringLiteral("the gateway did not take the latency fault"));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchMain<GuardedApplication>(argc, argv, "bench_window", [&] {
        applySkinStyle(*qApp);
        WindowWorld w;
        makeWorld(w);
        runBenchmarks();
        world = nullptr;
        w.window = nullptr;
        w.program.reset();
        GuardedApplication::errorSink = nullptr;
    });
}
