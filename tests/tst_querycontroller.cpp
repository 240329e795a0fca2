// The query controller without a window, against the local platform: what each query asks the
// platform for, what it records, and what it tells whoever shows the lists.
#include "api/platformclient.h"
#include "api/platformdialect.h"
#include "app/querycontroller.h"
#include "appfixture.h"
#include "gatewayprocess.h"
#include "tlsauthority.h"

#include <QSignalSpy>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using tessaly::test::AppFixture;

namespace {

// An app folder whose platform is at host, opened as the program opens it, a loader and the controller.
struct World {
    AppFixture app;
    std::unique_ptr<PlatformClient> client;
    std::unique_ptr<QueryController> queries;
    // The controller's clock: the system's, until a test sets the time itself and moves it on.
    std::optional<QDateTime> now;

    bool open(const QString& host, const QString& scheme = QStringLiteral("http"), const QString& caFile = {},
              const QByteArray& secret = GatewayProcess::appSecret())
    {
        app.site.gatewayHost = host;
        app.site.gatewayScheme = scheme;
        app.site.caFile = caFile;
        app.setStored(QStringLiteral("App_Key"), QString::fromLatin1(GatewayProcess::appKey()));
        app.setStored(QStringLiteral("App_Secret"), QString::fromLatin1(secret));
        if (!app.writeAll() || !app.createFavoritesDatabase())
            return false;
        try {
            app.openApp();
        } catch (const std::exception& e) {
            app.error = QString::fromUtf8(e.what());
            return false;
        }
        client = std::make_unique<PlatformClient>(makePlatformDialect(app.site.platformApi),
                                                  NetworkLimits::fromSite(app.site), app.site.gatewayOrigin());
        queries = std::make_unique<QueryController>(*app.settings, *client, *app.items, *app.favorites, *app.thumbnails,
                                                    [this] { return now ? *now : QueryController::systemTime(); });
        return true;
    }
    ~World()
    {
        queries.reset();
        client.reset();
        app.closeApp(); // stops the thumbnail fetchers
    }
};

} // namespace

class TestQueryController : public QObject {
    Q_OBJECT
    GatewayProcess m_gateway;
    std::unique_ptr<World> m_window;

    QList<QJsonObject> calls() const { return m_gateway.platformCalls(); }
    int requests() const { return static_cast<int>(calls().size()); }
    QString lastParam(const char* name) const
    {
        return calls().last().value(QStringLiteral("params")).toObject().value(QString::fromLatin1(name)).toString();
    }
    // Every id the controller has added since the spy started.
    static QStringList idsAdded(const QSignalSpy& spy)
    {
        QStringList ids;
        for (const QList<QVariant>& emitted : spy)
            ids << emitted.at(0).toStringList();
        return ids;
    }
    QueryController& queries() { return *m_window->queries; }
    // A controller on an app folder in today's affiliate search for the gateway, which speaks it; the
    // folder keeps the top-level categories given, when any.
    bool openTodaysSearch(const GatewayProcess& gateway, const QByteArray& keptCategories = {},
                          SignMethod signMethod = SignMethod::Md5)
    {
        m_window = std::make_unique<World>();
        m_window->app.site.platformApi = PlatformApi::Tbk;
        m_window->app.site.adzoneId = QStringLiteral("109876543");
        m_window->app.site.signMethod = signMethod;
        if (!keptCategories.isEmpty()) {
            QFile kept(m_window->app.appPath + QStringLiteral("data/categories.txt"));
            if (!kept.open(QIODevice::WriteOnly) || kept.write(keptCategories) != keptCategories.size())
                return false;
        }
        return m_window->open(QString::fromLatin1(gateway.host()));
    }
    // Waits until every list and level asked for has been answered.
    [[nodiscard]] bool settle()
    {
        return QTest::qWaitFor([this] { return !queries().isBusy(); }, 20000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_gateway.start(), qPrintable(m_gateway.error())); }
    void cleanupTestCase() { m_gateway.stop(); }
    void init()
    {
        m_window = std::make_unique<World>();
        QVERIFY2(m_window->open(QString::fromLatin1(m_gateway.host())), qPrintable(m_window->app.error));
    }
    void cleanup() { m_window.reset(); }

    // A search lists its first page, records that page's address and turns paging on; blanks around
    // the keyword go, an empty text asks for nothing.
    void searchListsPageOne()
    {
        QCOMPARE(queries().keyword(), QStringLiteral("连衣裙")); // the home keyword until a search
        QVERIFY(!queries().mode());
        QSignalSpy rows(&queries(), &QueryController::rowsAdded);
        QSignalSpy pages(&queries(), &QueryController::pageChanged);
        QSignalSpy paging(&queries(), &QueryController::pagingEnabledChanged);
        QSignalSpy inserted(m_window->app.items.get(), &QAbstractItemModel::rowsInserted);

        QSignalSpy refused(&queries(), &QueryController::searchRefused);
        const int before = requests();
        queries().search(QString());
        QVERIFY(settle());
        QCOMPARE(requests(), before);
        QCOMPARE(rows.count() + pages.count() + paging.count(), 0);
        // Nothing asked for, but the user is told what is wanted.
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.last().at(0).toString(), QStringLiteral("请输入关键字"));

        queries().search(QStringLiteral(" 女装\t"));

        QVERIFY(settle());
        QCOMPARE(queries().keyword(), QStringLiteral("女装"));
        QVERIFY(queries().mode() == QueryMode::Keyword);
        QCOMPARE(queries().currentPage(), 1);
        QCOMPARE(requests(), before + 1);
        QCOMPARE(lastParam("keyword"), QStringLiteral("女装"));
        QCOMPARE(lastParam("page_no"), QStringLiteral("1"));
        QVERIFY(queries().lastListUrl().contains("&page_no=1&"));
        QVERIFY(queries().lastListUrl().contains("&keyword=%E5%A5%B3%E8%A3%85&"));
        QCOMPARE(idsAdded(rows).size(), 40);
        // The page went into the item model in one insertion, in the answer's order.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(m_window->app.items->rowCount(), 40);
        QCOMPARE(m_window->app.items->item(39).id, idsAdded(rows).last());
        QCOMPARE(pages.count(), 1);
        QCOMPARE(pages.first().at(0).toInt(), 1);
        QCOMPARE(paging.count(), 1);
        QCOMPARE(paging.first().at(0).toBool(), true);
    }

    // Paging from a page: the page before or after is listed and recorded, or at either end a
    // message says so and nothing is asked for.
    void paging_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("said");
        QTest::newRow("previous at page 1") << 1 << false << 1 << QStringLiteral("第一页");
        QTest::newRow("next from page 1") << 1 << true << 2 << QString();
        QTest::newRow("previous from page 3") << 3 << false << 2 << QString();
        // 0: the list's last page, as its answer counts them.
        QTest::newRow("next at the last page") << 0 << true << 0 << QStringLiteral("最后一页");
    }
    void paging()
    {
        QFETCH(int, from);
        QFETCH(bool, forward);
        QFETCH(int, to);
        QFETCH(QString, said);
        queries().search(QStringLiteral("女装"));
        QVERIFY(settle());
        QVERIFY(queries().pageCount() > 3);
        if (from == 0)
            from = to = *queries().pageCount();
        if (from != 1)
            queries().choosePage(from);
        QVERIFY(settle());
        QCOMPARE(lastParam("page_no"), QString::number(from));
        const QByteArray recorded = queries().lastListUrl();

        QSignalSpy messages(&queries(), &QueryController::message);
        QSignalSpy pages(&queries(), &QueryController::pageChanged);
        QSignalSpy cleared(&queries(), &QueryController::listCleared);
        const int before = requests();
        if (forward)
            queries().nextPage();
        else
            queries().previousPage();
        QVERIFY(settle());

        QCOMPARE(queries().currentPage(), to);
        if (said.isEmpty()) {
            QCOMPARE(messages.count(), 0);
            QCOMPARE(requests(), before + 1);
            QCOMPARE(lastParam("page_no"), QString::number(to));
            QCOMPARE(lastParam("keyword"), QStringLiteral("女装"));
            QCOMPARE(pages.count(), 1);
            QCOMPARE(pages.first().at(0).toInt(), to);
            QVERIFY(queries().lastListUrl().contains(QByteArray("&page_no=" + QByteArray::number(to) + '&')));
        } else {
            QCOMPARE(messages.count(), 1);
            QCOMPARE(messages.first().at(0).toString(), said);
            QCOMPARE(requests(), before);
            QCOMPARE(pages.count(), 0);
            QCOMPARE(cleared.count(), 0); // the list on screen stays
            QCOMPARE(queries().lastListUrl(), recorded);
        }
    }

    // The home list is a keyword list like any other: the first list and 首页 list the home keyword's
    // page 1, forget the keyword searched and its page, turn paging on, and 下一页 goes on with the
    // home keyword.
    void homeListPages_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("first list") << QStringLiteral("start");
        QTest::newRow("home after a search on page 3") << QStringLiteral("search");
        QTest::newRow("home after a category") << QStringLiteral("category");
    }
    void homeListPages()
    {
        QFETCH(QString, before);
        QSignalSpy pages(&queries(), &QueryController::pageChanged);
        QSignalSpy paging(&queries(), &QueryController::pagingEnabledChanged);
        QSignalSpy cleared(&queries(), &QueryController::searchCleared);
        if (before == u"start") {
            queries().firstListing();
            QVERIFY(settle());
        } else {
            queries().firstListing();
            QVERIFY(settle());
            if (before == u"search")
                queries().search(QStringLiteral("衬衫"));
            else
                queries().listCategory(QStringLiteral("16"));
            QVERIFY(settle());
            queries().nextPage();
            QVERIFY(settle());
            queries().nextPage();
            QVERIFY(settle());
            QCOMPARE(lastParam("page_no"), QStringLiteral("3"));
            pages.clear();
            paging.clear();
            cleared.clear();
            queries().listHome();
            QVERIFY(settle());
            QCOMPARE(cleared.count(), 1);
        }
        QCOMPARE(queries().keyword(), QStringLiteral("连衣裙"));
        QVERIFY(queries().mode() == QueryMode::Keyword);
        QCOMPARE(queries().currentPage(), 1);
        QCOMPARE(pages.value(0).value(0).toInt(), 1);
        QCOMPARE(paging.value(0).value(0).toBool(), true);
        const QList<QJsonObject> log = calls();
        const auto home = std::find_if(log.crbegin(), log.crend(), [](const QJsonObject& c) {
            return c.value(QStringLiteral("params")).toObject().contains(QStringLiteral("page_no"));
        });
        QVERIFY(home != log.crend());
        const QJsonObject params = home->value(QStringLiteral("params")).toObject();
        QCOMPARE(params.value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(params.value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        QVERIFY(!params.contains(QStringLiteral("cid")) || params.value(QStringLiteral("cid")).toString() == u"0");

        queries().nextPage();

        QVERIFY(settle());
        QCOMPARE(lastParam("keyword"), QStringLiteral("连衣裙"));
        QCOMPARE(lastParam("page_no"), QStringLiteral("2"));
        QCOMPARE(queries().currentPage(), 2);
    }

    // A level of the tree that could not be read is not counted as read: the top level is asked for
    // again by the next reload or home list (and only while it is not read), a sub-level by the next
    // call for it; what a failed try left goes first, and the tree's note clears once it is read.
    void failedCategoryLevelIsAskedAgain()
    {
        const int mark = requests();
        const auto categoryCalls = [this, mark](const QString& parent) {
            int n = 0;
            for (const QJsonObject& c : calls().mid(mark)) {
                const QJsonObject params = c.value(QStringLiteral("params")).toObject();
                n += params.value(QStringLiteral("method")).toString() == u"taobao.itemcats.get" &&
                     params.value(QStringLiteral("parent_cid")).toString() == parent;
            }
            return n;
        };
        QSignalSpy done(&queries(), &QueryController::categoriesDone);
        QSignalSpy started(&queries(), &QueryController::categoryLevelStarted);
        QSignalSpy notes(&queries(), &QueryController::categoryNoteChanged);
        const auto clear = qScopeGuard([this] { m_gateway.clearFaults(); });
        QVERIFY(m_gateway.addFault("500", "/router/rest"));
        queries().firstListing();
        QVERIFY(settle());
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.last(), (QList<QVariant>{0, false}));
        QVERIFY(!queries().topCategoriesRead());
        QVERIFY(notes.last().at(0).toString().contains(QStringLiteral("服务器返回了错误（HTTP 500）")));
        queries().reloadPage(); // still down: asked again, still failing
        QVERIFY(settle());
        QCOMPARE(done.count(), 2);
        QCOMPARE(categoryCalls(QStringLiteral("0")), 2);

        m_gateway.clearFaults();
        QSignalSpy read(&queries(), &QueryController::categoryRead);
        started.clear();
        queries().reloadPage();
        QVERIFY(settle());
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().at(0).toInt(), 0);
        QCOMPARE(done.last(), (QList<QVariant>{0, true}));
        QVERIFY(queries().topCategoriesRead());
        QVERIFY(read.count() >= 30);
        QCOMPARE(notes.last().at(0).toString(), QString());
        const int asked = categoryCalls(QStringLiteral("0"));
        queries().reloadPage();
        QVERIFY(settle());
        queries().listHome();
        QVERIFY(settle());
        QCOMPARE(categoryCalls(QStringLiteral("0")), asked); // read whole: not asked again

        const QString cid = read.first().at(0).value<Category>().cid;
        QVERIFY(m_gateway.addFault("500", "/router/rest", 1));
        queries().loadCategories(cid);
        QVERIFY(settle());
        QCOMPARE(done.last(), (QList<QVariant>{cid.toInt(), false}));
        read.clear();
        queries().loadCategories(cid);
        QVERIFY(settle());
        QCOMPARE(done.last(), (QList<QVariant>{cid.toInt(), true}));
        QVERIFY(read.count() > 0);
        QCOMPARE(read.first().at(1).toInt(), cid.toInt());
        QCOMPARE(categoryCalls(cid), 2);
    }

    // A category lists its first page by id, and paging goes on in that category.
    void listCategory()
    {
        QSignalSpy read(&queries(), &QueryController::categoryRead);
        QSignalSpy done(&queries(), &QueryController::categoriesDone);
        queries().loadCategories(QStringLiteral("0"));
        QVERIFY(settle());
        QCOMPARE(done.count(), 1);
        QVERIFY(read.count() >= 30);
        const QString cid = read.first().at(0).value<Category>().cid;
        QCOMPARE(read.first().at(1).toInt(), 0);

        queries().search(QStringLiteral("女装"));

        QVERIFY(settle());
        queries().nextPage();
        QVERIFY(settle());
        QSignalSpy rows(&queries(), &QueryController::rowsAdded);
        QSignalSpy pages(&queries(), &QueryController::pageChanged);
        queries().listCategory(cid);
        QVERIFY(settle());
        QVERIFY(queries().mode() == QueryMode::Category);
        QCOMPARE(queries().categoryId(), cid);
        QCOMPARE(queries().currentPage(), 1);
        QCOMPARE(pages.first().at(0).toInt(), 1);
        QCOMPARE(lastParam("cid"), cid);
        QCOMPARE(lastParam("page_no"), QStringLiteral("1"));
        QVERIFY(!idsAdded(rows).isEmpty());

        queries().nextPage();

        QVERIFY(settle());
        QCOMPARE(lastParam("cid"), cid);
        QCOMPARE(lastParam("page_no"), QStringLiteral("2"));
        QVERIFY(queries().lastListUrl().contains(QByteArray("&cid=" + cid.toUtf8() + '&')));
    }

    // The favourites replace the list and turn paging off; the way back loads the last list's
    // address again, which the favourites leave as it was.
    void favouritesAndBack()
    {
        queries().search(QStringLiteral("女装"));
        QVERIFY(settle());
        queries().nextPage();
        QVERIFY(settle());
        const QByteArray page2 = queries().lastListUrl();

        QSignalSpy rows(&queries(), &QueryController::rowsAdded);
        queries().nextPage();
        QVERIFY(settle());
        const QString id = idsAdded(rows).value(0);
        QVERIFY(!id.isEmpty());
        m_window->app.favorites->add(*m_window->app.items->itemById(id));
        queries().previousPage();
        QVERIFY(settle());
        // Built anew: the same request, its time stamp (and so its signature) perhaps a second later.
        const auto unstamped = [](const QByteArray& url) {
            QList<QByteArray> parts = url.split('&');
            parts.removeIf([](const QByteArray& p) { return p.startsWith("sign=") || p.startsWith("timestamp="); });
            return parts;
        };
        QCOMPARE(unstamped(queries().lastListUrl()), unstamped(page2));

        QSignalSpy shown(&queries(), &QueryController::favoritesShownChanged);
        QSignalSpy paging(&queries(), &QueryController::pagingEnabledChanged);
        QSignalSpy notes(&queries(), &QueryController::noteChanged);
        QSignalSpy cleared(&queries(), &QueryController::listCleared);
        rows.clear();
        int before = requests();
        queries().openFavorites();
        QVERIFY(settle());
        QCOMPARE(requests(), before);
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(idsAdded(rows), QStringList{id});
        QCOMPARE(m_window->app.favorites->listedIds(), QStringList{id});
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(0).toBool(), true);
        QCOMPARE(paging.count(), 1);
        QCOMPARE(paging.first().at(0).toBool(), false);
        QVERIFY2(notes.last().at(0).toString().contains(QStringLiteral("收藏夹")),
                 qPrintable(notes.last().at(0).toString()));
        QCOMPARE(unstamped(queries().lastListUrl()), unstamped(page2));

        shown.clear();
        paging.clear();
        rows.clear();
        before = requests();
        queries().backFromFavorites();
        QVERIFY(settle());
        QCOMPARE(requests(), before + 1);
        QCOMPARE(lastParam("keyword"), QStringLiteral("女装"));
        QCOMPARE(lastParam("page_no"), QStringLiteral("2"));
        QCOMPARE(unstamped(queries().lastListUrl()), unstamped(page2));
        QCOMPARE(queries().currentPage(), 2);
        QCOMPARE(idsAdded(rows).size(), 40);
        QVERIFY(m_window->app.favorites->listedIds().isEmpty());
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(0).toBool(), false);
        QCOMPARE(paging.count(), 1);
        QCOMPARE(paging.first().at(0).toBool(), true);

        // A search from the favourites leaves them too.
        queries().openFavorites();
        QVERIFY(settle());
        shown.clear();
        queries().search(QStringLiteral("衬衫"));
        QVERIFY(settle());
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(0).toBool(), false);
        QVERIFY(!queries().favoritesShown());
    }

    // Every way a list request ends reaches whoever shows the list through the signals, after the call
    // has returned: the rows, nothing found, the platform's refusal in its words, and a failure that
    // offers to ask again.
    void resultKinds_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<bool>("wrongSecret");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("retry");
        QTest::newRow("rows") << QStringLiteral("女装") << QByteArray() << false << 40 << QStringLiteral("没有找到")
                              << false;
        QTest::newRow("nothing found") << QStringLiteral("没有这样的商品") << QByteArray() << false << 0
                                       << QStringLiteral("没有找到") << false;
        QTest::newRow("refused") << QStringLiteral("女装") << QByteArray() << true << 0
                                 << QStringLiteral("平台拒绝了这次请求：Invalid signature") << false;
        // A server that answers with an error is not one that gives no answer.
        QTest::newRow("HTTP error") << QStringLiteral("女装") << QByteArray("500") << false << 0
                                    << QStringLiteral("服务器返回了错误（HTTP 500）") << true;
    }
    void resultKinds()
    {
        QFETCH(QString, keyword);
        QFETCH(QByteArray, fault);
        QFETCH(bool, wrongSecret);
        QFETCH(int, rows);
        QFETCH(QString, note);
        QFETCH(bool, retry);
        if (wrongSecret) {
            m_window = std::make_unique<World>();
            QVERIFY2(
                m_window->open(QString::fromLatin1(m_gateway.host()), QStringLiteral("http"), {}, "not the secret"),
                qPrintable(m_window->app.error));
        }
        const auto clear = qScopeGuard([this] { m_gateway.clearFaults(); });
        if (!fault.isEmpty())
            QVERIFY(m_gateway.addFault(fault, "/router/rest"));
        QSignalSpy added(&queries(), &QueryController::rowsAdded);
        QSignalSpy notes(&queries(), &QueryController::noteChanged);
        QSignalSpy retries(&queries(), &QueryController::retryOffered);
        QSignalSpy loading(&queries(), &QueryController::listLoadingChanged);
        queries().search(keyword);
        QVERIFY(queries().isLoadingList()); // the call returned before the answer
        QCOMPARE(added.count(), 0);
        QCOMPARE(loading.count(), 1);
        QCOMPARE(loading.first().at(0).toBool(), true);
        QVERIFY(settle());
        QCOMPARE(idsAdded(added).size(), rows);
        QCOMPARE(loading.last().at(0).toBool(), false);
        QVERIFY2(notes.last().at(0).toString().contains(note), qPrintable(notes.last().at(0).toString()));
        QCOMPARE(retries.last().at(0).toBool(), retry);
        QVERIFY(m_window->app.messages.isEmpty());
    }

    // Today's search says the platform's answers plainly: nothing found is the nothing-found note, not a
    // refusal, and a missing permission names the method the account may not call.
    void todaysAnswersSaidPlainly_data()
    {
        QTest::addColumn<QStringList>("gatewayOptions");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("note");
        QTest::newRow("nothing found") << QStringList() << QStringLiteral("qqxxzzvvjj")
                                       << QStringLiteral("这个关键字或分类在这一页没有找到商品。");
        QTest::newRow("no permission")
            << QStringList{QStringLiteral("--deny"), QStringLiteral("taobao.tbk.dg.material.optional.upgrade")}
            << QStringLiteral("连衣裙")
            << QStringLiteral("这个账号没有调用 taobao.tbk.dg.material.optional.upgrade 的权限：scope ( "
                              "taobao.tbk.dg.material.optional.upgrade )");
    }
    void todaysAnswersSaidPlainly()
    {
        QFETCH(QStringList, gatewayOptions);
        QFETCH(QString, keyword);
        QFETCH(QString, note);
        GatewayProcess tbk(QStringList{QStringLiteral("--api"), QStringLiteral("tbk")} + gatewayOptions);
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QVERIFY2(openTodaysSearch(tbk), qPrintable(m_window->app.error));
        QSignalSpy notes(&queries(), &QueryController::noteChanged);
        queries().search(keyword);
        QVERIFY(settle());
        QCOMPARE(notes.last().at(0).toString(), note);
        m_window.reset();
    }

    // An account the platform does not let read the categories gets the top level the app folder keeps:
    // read whole (not asked again), nothing under it to ask for, each listing its items by its id, and
    // the tree's note says why.
    void refusedCategoriesListTheFoldersOwn()
    {
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk"), QStringLiteral("--deny"),
                            QStringLiteral("taobao.itemcats.get")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QVERIFY2(openTodaysSearch(tbk, "# mine\n16\t女装\n30\t男装\n"), qPrintable(m_window->app.error));
        QSignalSpy read(&queries(), &QueryController::categoryRead);
        QSignalSpy done(&queries(), &QueryController::categoriesDone);
        QSignalSpy notes(&queries(), &QueryController::categoryNoteChanged);
        queries().firstListing();
        QVERIFY(settle());
        QCOMPARE(read.count(), 2);
        const Category first = read.first().at(0).value<Category>();
        QCOMPARE(first.cid, QStringLiteral("16"));
        QCOMPARE(first.name, QStringLiteral("女装"));
        QVERIFY(first.loaded);
        QCOMPARE(read.first().at(1).toInt(), 0);
        QCOMPARE(done.last(), (QList<QVariant>{0, true}));
        QVERIFY(queries().topCategoriesRead());
        QVERIFY2(notes.last().at(0).toString().contains(QStringLiteral("程序文件夹保存的顶级分类")),
                 qPrintable(notes.last().at(0).toString()));
        const int asked = int(tbk.platformCalls().size());
        queries().reloadPage(); // the list again, not the refused categories
        QVERIFY(settle());
        QCOMPARE(int(tbk.platformCalls().size()), asked + 1);
        queries().listCategory(QStringLiteral("30"));
        QVERIFY(settle());
        QCOMPARE(tbk.platformCalls()
                     .last()
                     .value(QStringLiteral("params"))
                     .toObject()
                     .value(QStringLiteral("cat"))
                     .toString(),
                 QStringLiteral("30"));
        m_window.reset();
    }

    // Where the platform orders and narrows the whole result, a new order or limit lists the first page
    // again with it, and paging keeps it.
    void platformFilterHoldsWhilePaging()
    {
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QVERIFY2(openTodaysSearch(tbk), qPrintable(m_window->app.error));
        const auto lastParams = [&tbk] {
            return tbk.platformCalls().last().value(QStringLiteral("params")).toObject();
        };
        queries().search(QStringLiteral("连衣裙"));
        QVERIFY(settle());
        queries().nextPage();
        QVERIFY(settle());
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QVERIFY(!lastParams().contains(QStringLiteral("sort")));

        ListFilter filter;
        filter.sort = ListFilter::Sort::PriceAscending;
        filter.couponOnly = true;
        filter.maxPrice = 200;
        QSignalSpy pages(&queries(), &QueryController::pageChanged);
        QSignalSpy added(&queries(), &QueryController::rowsAdded);
        queries().setFilter(filter);
        QVERIFY(settle());
        QCOMPARE(pages.last().at(0).toInt(), 1);
        QVERIFY(!idsAdded(added).isEmpty());
        for (const auto& [name, value] : {std::pair{"page_no", "1"},
                                          {"q", "连衣裙"},
                                          {"sort", "final_promotion_price_asc"},
                                          {"has_coupon", "true"},
                                          {"end_price", "200"}})
            QCOMPARE(lastParams().value(QString::fromLatin1(name)).toString(), QString::fromUtf8(value));
        const int asked = int(tbk.platformCalls().size());
        queries().setFilter(filter); // the same again: nothing new to ask
        QVERIFY(settle());
        QCOMPARE(int(tbk.platformCalls().size()), asked);
        queries().nextPage();
        QVERIFY(settle());
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QCOMPARE(lastParams().value(QStringLiteral("sort")).toString(), QStringLiteral("final_promotion_price_asc"));
        QCOMPARE(lastParams().value(QStringLiteral("has_coupon")).toString(), QStringLiteral("true"));
        m_window.reset();
    }

    // The favourites show how their price moved since they were kept, asked of the platform when they
    // are shown and again by F5; a favourite of the classic dialect says its price cannot be followed.
    void favouritesFollowTheirPrice()
    {
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QVERIFY2(openTodaysSearch(tbk), qPrintable(m_window->app.error));
        QSignalSpy added(&queries(), &QueryController::rowsAdded);
        queries().search(QStringLiteral("连衣裙"));
        QVERIFY(settle());
        ItemModel& items = *m_window->app.items;
        QStringList ids;
        for (const QString& id : idsAdded(added))
            if (ItemModel::wholePrice(items.itemById(id)->price) > 20 && ids.size() < 3)
                ids << id;
        QCOMPARE(ids.size(), 3);
        QHash<QString, QString> kept;
        for (const QString& id : ids) {
            kept.insert(id, items.itemById(id)->price);
            m_window->app.favorites->add(*items.itemById(id));
        }
        Item classic;
        classic.id = QStringLiteral("7001");
        classic.title = QStringLiteral("classic");
        classic.price = QStringLiteral("30.00");
        m_window->app.favorites->add(classic);

        const auto setPrice = [&](const QString& id, double change) {
            const QByteArray price = QByteArray::number(kept.value(id).toDouble() + change, 'f', 2);
            return tbk.controlRequest("POST", "/_control/price?item=" + id.toUtf8() + "&price=" + price).status;
        };
        QCOMPARE(setPrice(ids[0], -12), 200);
        QCOMPARE(tbk.controlRequest("POST", "/_control/withdraw?item=" + ids[1].toUtf8()).status, 200);
        const auto changeOf = [&](const QString& id) {
            return items.data(items.index(items.rowOf(id)), ItemModel::PriceChangeRole).toString();
        };
        const auto priceCalls = [&tbk] {
            int n = 0;
            for (const QJsonObject& call : tbk.platformCalls())
                n += call.value(QStringLiteral("params")).toObject().value(QStringLiteral("method")).toString() ==
                     QStringLiteral("taobao.tbk.item.info.upgrade.get");
            return n;
        };

        queries().openFavorites();
        QCOMPARE(items.rowCount(), 4);
        QTRY_COMPARE(changeOf(ids[0]), QStringLiteral("降 12.00"));
        QTRY_COMPARE(changeOf(ids[1]), QStringLiteral("已下架"));
        QTRY_COMPARE(changeOf(ids[2]), QStringLiteral("价格未变"));
        QCOMPARE(changeOf(QStringLiteral("7001")), QStringLiteral("无法跟踪价格"));
        QCOMPARE(priceCalls(), 1);

        // F5 asks again: the price went up since.
        QCOMPARE(setPrice(ids[0], 3), 200);
        queries().reloadPage();
        QTRY_COMPARE(changeOf(ids[0]), QStringLiteral("涨 3.00"));
        QCOMPARE(priceCalls(), 2);

        // Sorted by the change: what went down most first, what has none last.
        QCOMPARE(setPrice(ids[0], -12), 200);
        queries().reloadPage();
        QTRY_COMPARE(changeOf(ids[0]), QStringLiteral("降 12.00"));
        items.sort(ItemModel::kPriceChangeColumn, Qt::AscendingOrder);
        QCOMPARE(items.item(0).id, ids[0]);
        QCOMPARE(items.item(1).id, ids[2]);

        // The platform's flow control refuses the next price request: it waits its turn as a list does,
        // and goes by itself once the second named has passed.
        QVERIFY(tbk.addFault("ban", "/router/rest", 1, 0, 1));
        QCOMPARE(setPrice(ids[0], 5), 200);
        queries().reloadPage();
        QTRY_VERIFY(queries().isWaitingForThePlatform());
        QVERIFY(queries().isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(changeOf(ids[0]), QStringLiteral("涨 5.00"), 10000);
        QCOMPARE(priceCalls(), 5);
        QVERIFY(settle());
        m_window.reset();
    }

    // The platform's flow control at start: the list and the top level go out together, one call a
    // second is allowed, and the one refused waits its turn and goes by itself; both are read, and
    // the refusal was the only one.
    void startUpWaitsItsTurn()
    {
        GatewayProcess tbk(
            {QStringLiteral("--api"), QStringLiteral("tbk"), QStringLiteral("--rate-limit"), QStringLiteral("1")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QVERIFY2(openTodaysSearch(tbk), qPrintable(m_window->app.error));
        QSignalSpy added(&queries(), &QueryController::rowsAdded);
        QSignalSpy levels(&queries(), &QueryController::categoriesDone);
        QSignalSpy categoryNotes(&queries(), &QueryController::categoryNoteChanged);
        queries().firstListing();
        QVERIFY(settle());
        QCOMPARE(idsAdded(added).size(), 40);
        QCOMPARE(levels.count(), 1);
        QCOMPARE(levels.at(0).at(1).toBool(), true); // the top level, read whole
        QVERIFY(queries().topCategoriesRead());
        QVERIFY(categoryNotes.isEmpty() || categoryNotes.last().at(0).toString().isEmpty());
        const QList<QJsonObject> sent = tbk.platformCalls();
        QCOMPARE(sent.size(), 3);
        int limited = 0;
        for (const QJsonObject& call : sent)
            limited += call.value(QStringLiteral("error_code")).toInt() == 7;
        QCOMPARE(limited, 1);
        m_window.reset(); // its workers end before the gateway does
    }

    // A wait the platform names is honoured, counting down on the controller's clock; a newer list
    // replaces the one waiting, and the page asked for stays the page; nothing goes before the time,
    // then the newest list goes by itself. A longer wait than the program honours says until when,
    // goes by itself after kLongestWait and lets F5 try at once. The count is read whole, ten digits too.
    void platformWaitIsPaced_data()
    {
        QTest::addColumn<QByteArray>("wait"); // the seconds the platform's sub_msg names
        QTest::addColumn<QString>("then");    // "clock": time passes; "F5": the user tries sooner
        QTest::newRow("three seconds") << QByteArray("3") << QStringLiteral("clock");
        QTest::newRow("the longest honoured") << QByteArray("300") << QStringLiteral("clock");
        QTest::newRow("nine digits, waited out to the cap") << QByteArray("999999999") << QStringLiteral("clock");
        QTest::newRow("nine digits, F5") << QByteArray("999999999") << QStringLiteral("F5");
        QTest::newRow("ten digits, F5") << QByteArray("1234567890") << QStringLiteral("F5");
    }
    void platformWaitIsPaced()
    {
        QFETCH(QByteArray, wait);
        QFETCH(QString, then);
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QVERIFY2(openTodaysSearch(tbk), qPrintable(m_window->app.error));
        const QDateTime start = QDateTime::currentDateTimeUtc();
        m_window->now = start;
        queries().search(QStringLiteral("衬衫"));
        QVERIFY(settle());
        QVERIFY(tbk.controlRequest("POST", "/_control/fault?kind=ban&path=/router/rest&count=1&ms=" + wait).status ==
                200);
        QSignalSpy notes(&queries(), &QueryController::noteChanged);
        QSignalSpy details(&queries(), &QueryController::noteDetailChanged);
        QSignalSpy pages(&queries(), &QueryController::pageChanged);
        QSignalSpy added(&queries(), &QueryController::rowsAdded);
        queries().nextPage(); // refused
        QTRY_VERIFY_WITH_TIMEOUT(queries().isWaitingForThePlatform(), 20000);
        const qint64 asked = wait.toLongLong();
        const qint64 honoured = std::min<qint64>(asked, QueryController::kLongestWait);
        QCOMPARE(queries().waitEnds(), start.addSecs(honoured));
        const QString platformWords =
            QStringLiteral("App Call Limited (This ban will last for %1 more seconds)").arg(QString::fromLatin1(wait));
        QCOMPARE(details.last().at(0).toString(), platformWords);
        QString expected = QStringLiteral("平台要求稍候，%1 秒后自动重试。").arg(honoured);
        if (asked > QueryController::kLongestWait) {
            const QDateTime until = start.addSecs(asked).toLocalTime();
            const bool today = until.date() == start.toLocalTime().date();
            expected = QStringLiteral("平台要求稍候至 %1。%2 秒后自动重试，也可以按 F5 立即重试。")
                           .arg(until.toString(today ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm")))
                           .arg(honoured);
        }
        QCOMPARE(notes.last().at(0).toString(), expected);
        QVERIFY(!notes.last().at(0).toString().contains(QStringLiteral("App Call"))); // the words go apart
        QCOMPARE(queries().currentPage(), 2);
        QCOMPARE(pages.last().at(0).toInt(), 2);
        const int sent = int(tbk.platformCalls().size());

        // A newer page replaces the waiting one, and waits too.
        queries().nextPage();
        QCOMPARE(queries().currentPage(), 3);
        QCOMPARE(pages.last().at(0).toInt(), 3);
        // A second passes on the clock: the note counts down, and nothing has gone.
        m_window->now = start.addSecs(1);
        const QString counted = asked > QueryController::kLongestWait ? QStringLiteral("。%1 秒后").arg(honoured - 1)
                                                                      : QStringLiteral("，%1 秒后").arg(honoured - 1);
        QTRY_VERIFY_WITH_TIMEOUT(notes.last().at(0).toString().contains(counted), 5000);
        QCOMPARE(int(tbk.platformCalls().size()), sent);
        QVERIFY(added.isEmpty());

        if (then == u"F5")
            queries().reloadPage();
        else
            m_window->now = start.addSecs(honoured);
        QVERIFY(settle());
        QCOMPARE(idsAdded(added).size(), 40);
        QVERIFY(!queries().isWaitingForThePlatform());
        const QList<QJsonObject> calls = tbk.platformCalls();
        QCOMPARE(int(calls.size()), sent + 1); // page 3 alone: page 2 was replaced while it waited
        QCOMPARE(calls.last().value(QStringLiteral("params")).toObject().value(QStringLiteral("page_no")).toString(),
                 QStringLiteral("3"));
        QCOMPARE(queries().currentPage(), 3);
        QCOMPARE(details.last().at(0).toString(), QString()); // the platform's words go with the wait
        m_window.reset();
    }

    // A flow-control refusal that names no wait backs off by itself, twice as long each time it comes
    // again; nothing goes while it waits; once the platform answers, the list is there.
    void refusalWithoutAWaitBacksOff()
    {
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QVERIFY2(openTodaysSearch(tbk), qPrintable(m_window->app.error));
        QDateTime now = QDateTime::currentDateTimeUtc();
        m_window->now = now;
        QVERIFY(tbk.addFault("ban", "/router/rest", 3));
        QSignalSpy notes(&queries(), &QueryController::noteChanged);
        QSignalSpy details(&queries(), &QueryController::noteDetailChanged);
        QSignalSpy added(&queries(), &QueryController::rowsAdded);
        queries().search(QStringLiteral("衬衫"));
        for (const int seconds : {1, 2, 4}) {
            const QString note = QStringLiteral("平台要求稍候，%1 秒后自动重试。").arg(seconds);
            QTRY_COMPARE_WITH_TIMEOUT(notes.last().at(0).toString(), note, 20000);
            QCOMPARE(details.last().at(0).toString(), QStringLiteral("App Call Limited"));
            const int sent = int(tbk.platformCalls().size());
            // A tick of the clock that has not moved: the note again, and no call.
            const int before = int(notes.size());
            QTRY_VERIFY_WITH_TIMEOUT(notes.size() > before, 5000);
            QCOMPARE(notes.last().at(0).toString(), note);
            QCOMPARE(int(tbk.platformCalls().size()), sent);
            now = now.addSecs(seconds);
            m_window->now = now;
        }
        QVERIFY(settle());
        QCOMPARE(idsAdded(added).size(), 40);
        QCOMPARE(tbk.platformCalls().size(), 4);
        m_window.reset();
    }

    // Each of the platform's signing methods, as the client signs it, is the one the platform checks:
    // a search lists its page, and the platform found the signature good.
    void eachSigningMethodLists_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("name");
        QTest::newRow("md5") << int(SignMethod::Md5) << QStringLiteral("md5");
        QTest::newRow("hmac") << int(SignMethod::HmacMd5) << QStringLiteral("hmac");
        QTest::newRow("hmac-sha256") << int(SignMethod::HmacSha256) << QStringLiteral("hmac-sha256");
    }
    void eachSigningMethodLists()
    {
        QFETCH(int, method);
        QFETCH(QString, name);
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QVERIFY2(openTodaysSearch(tbk, {}, SignMethod(method)), qPrintable(m_window->app.error));
        QSignalSpy added(&queries(), &QueryController::rowsAdded);
        queries().search(QStringLiteral("衬衫"));
        QVERIFY(settle());
        QCOMPARE(idsAdded(added).size(), 40);
        const QJsonObject call = tbk.platformCalls().last();
        QCOMPARE(call.value(QStringLiteral("params")).toObject().value(QStringLiteral("sign_method")).toString(), name);
        QCOMPARE(call.value(QStringLiteral("signature_ok")), QJsonValue(true));
        m_window.reset();
    }

    // A new list's pictures never wait behind the list the user left: with the picture server hanging,
    // a search's first six pictures stall; the server answers again, and every thumbnail of the next
    // search arrives long before the stalled transfers could time out.
    void newListsPicturesDoNotWaitForStalledOnes()
    {
        m_window = std::make_unique<World>();
        m_window->app.site.totalTimeoutMs = 120000; // only giving way frees the stalled connections in time
        QVERIFY2(m_window->open(QString::fromLatin1(m_gateway.host())), qPrintable(m_window->app.error));
        ItemModel& items = *m_window->app.items;
        // The pictures reach the rows as the program hands them on.
        m_window->app.thumbnails->setThumbnailReady(
            ItemModel::thumbnailSize, [model = &items](const QString& id, const QImage& thumbnail) {
                QMetaObject::invokeMethod(
                    model, [model, id, thumbnail] { model->setThumbnail(id, thumbnail); }, Qt::QueuedConnection);
            });
        const auto thumbnails = [&items](ItemModel::ThumbnailState state) {
            int count = 0;
            for (int row = 0; row < items.rowCount(); ++row)
                count += items.index(row, 0).data(ItemModel::ThumbnailStateRole).toInt() == state;
            return count;
        };
        QVERIFY(m_gateway.addFault("hang", "/pic/"));
        queries().search(QStringLiteral("手机"));
        QVERIFY(settle());
        QCOMPARE(items.rowCount(), 40);
        // Six pictures held by the server, and the request asking for the figure.
        QTRY_VERIFY_WITH_TIMEOUT(m_gateway.stats().value("active").toInt() >= 7, 20000);
        QCOMPARE(thumbnails(ItemModel::ThumbnailWaiting), 40);

        QVERIFY(m_gateway.clearFaults());
        queries().search(QStringLiteral("数码"));
        QVERIFY(settle());
        QCOMPARE(items.rowCount(), 40);
        QTRY_COMPARE_WITH_TIMEOUT(thumbnails(ItemModel::ThumbnailReady), 40, 20000);
        // The stalled transfers were given up, not left to their time-out.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.stats().value("active").toInt(), 1, 20000);
    }

    // With no platform to reach, the first listing lists nothing and both notes say why; the address
    // of the first list is still recorded, so a later try can go back to it.
    void unreachablePlatformSaysNoAnswer()
    {
        const int port = closedPortNumber();
        QVERIFY(port > 0);
        m_window = std::make_unique<World>();
        QVERIFY2(m_window->open(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(m_window->app.error));
        QSignalSpy rows(&queries(), &QueryController::rowsAdded);
        QSignalSpy notes(&queries(), &QueryController::noteChanged);
        QSignalSpy categoryNotes(&queries(), &QueryController::categoryNoteChanged);
        QSignalSpy done(&queries(), &QueryController::categoriesDone);

        QSignalSpy retry(&queries(), &QueryController::retryOffered);

        queries().firstListing();

        QVERIFY(settle());
        QVERIFY(idsAdded(rows).isEmpty());
        QVERIFY(!notes.isEmpty());
        QVERIFY2(notes.last().at(0).toString().contains(QStringLiteral("服务器无法连接")),
                 qPrintable(notes.last().at(0).toString()));
        // The note offers the real retry: F5, or its link, lists the same page again.
        QVERIFY2(notes.last().at(0).toString().contains(QStringLiteral("F5")),
                 qPrintable(notes.last().at(0).toString()));
        QVERIFY(!notes.last().at(0).toString().contains(QStringLiteral("下一页")));
        QCOMPARE(retry.last().at(0).toBool(), true);
        QCOMPARE(categoryNotes.count(), 1);
        QVERIFY(categoryNotes.first().at(0).toString().contains(QStringLiteral("服务器无法连接")));
        QCOMPARE(done.count(), 1);
        QVERIFY(queries().lastListUrl().contains("&keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99&"));
        QVERIFY(m_window->app.messages.isEmpty()); // no message box, the notes say it

        notes.clear();
        queries().search(QStringLiteral("女装"));
        QVERIFY(settle());
        QVERIFY(notes.last().at(0).toString().contains(QStringLiteral("服务器无法连接")));
        QVERIFY(idsAdded(rows).isEmpty());
    }

    // Over https a certificate the app folder does not trust gets a note of its own, naming the
    // server and the reason, in the list and in the tree; with the authority's bundle as CaFile the
    // same platform lists its page.
    void untrustedPlatformSaysWhy_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("system authorities only") << false;
        QTest::newRow("authority's bundle") << true;
    }
    void untrustedPlatformSaysWhy()
    {
        QFETCH(bool, trusted);
        TlsAuthority authority;
        QVERIFY2(authority.create(), qPrintable(authority.error()));
        QVERIFY2(authority.issue(QStringLiteral("server"), {QStringLiteral("IP:127.0.0.1")}),
                 qPrintable(authority.error()));
        GatewayProcess secure({QStringLiteral("--tls-cert"), authority.certFile(QStringLiteral("server")),
                               QStringLiteral("--tls-key"), authority.keyFile(QStringLiteral("server"))});
        QVERIFY2(secure.start(), qPrintable(secure.error()));
        m_window = std::make_unique<World>();
        QVERIFY2(m_window->open(QString::fromLatin1(secure.host()), QStringLiteral("https"),
                                trusted ? authority.caFile() : QString()),
                 qPrintable(m_window->app.error));
        QSignalSpy rows(&queries(), &QueryController::rowsAdded);
        QSignalSpy notes(&queries(), &QueryController::noteChanged);
        QSignalSpy categoryNotes(&queries(), &QueryController::categoryNoteChanged);

        queries().firstListing();

        QVERIFY(settle());
        QVERIFY(!notes.isEmpty());
        const QString note = notes.last().at(0).toString();
        if (trusted) {
            QCOMPARE(idsAdded(rows).size(), 40);
            QVERIFY2(!note.contains(QStringLiteral("安全连接")), qPrintable(note));
            QVERIFY(categoryNotes.isEmpty());
        } else {
            QVERIFY(idsAdded(rows).isEmpty());
            for (const QString& text : {note, categoryNotes.value(0).value(0).toString()}) {
                QVERIFY2(text.contains(QString::fromLatin1(secure.host())) &&
                             text.contains(QStringLiteral("certificate not trusted")) &&
                             !text.contains(QStringLiteral("服务器无法连接")),
                         qPrintable(text));
            }
            QVERIFY(m_window->app.messages.isEmpty());
        }
        m_window.reset(); // its workers end before the gateway does
        secure.stop();
    }
};

QTEST_MAIN(TestQueryController)
#include "tst_querycontroller.moc"
