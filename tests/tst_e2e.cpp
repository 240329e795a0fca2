// The real tessaly binary on a virtual X display against tessaly-gateway, driven as a person would:
// xdotool presses, clicks and types on the window; screenshots, the gateway's request log, the cache
// folder, the favourites database and a stand-in for the desktop's opener show what it did.
#include "e2erun.h"
#include "tlsauthority.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>

using namespace tessaly::e2e;

namespace {

const QRgb Separator = qRgb(168, 168, 168);
const QRgb PriceBlue = qRgb(9, 139, 200);

bool hasColour(const QImage& shot, const QRect& area, QRgb colour, int tolerance = 2)
{
    const QRect r = area.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (near(shot.pixel(x, y), colour, tolerance))
                return true;
    return false;
}

// The one-pixel grey line on a row's last pixel row, across the list.
bool separatorOn(const QImage& shot, const QRect& list, int y)
{
    for (int dx : {5, 150, 300, 500, 650})
        if (!near(shot.pixel(list.x() + dx, y), Separator, 2))
            return false;
    return true;
}
bool rowClosed(const QImage& shot, const QRect& row)
{
    return separatorOn(shot, row, row.y() + kRowHeight - 1);
}

QRgb average(const QImage& image, int cx, int cy)
{
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - 1; y <= cy + 1; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x) {
            const QRgb p = image.pixel(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1));
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    return qRgb(r / n, g / n, b / n);
}

// The row's thumbnail (fitted in the 80 x 80 square from (1, 1) with its shape kept, and centred there)
// shows this picture: its centre and points of its background match the file's at the same relative
// places.
bool thumbnailShows(const QImage& shot, const QRect& row, const QString& jpeg)
{
    const QImage picture(jpeg);
    if (picture.isNull())
        return false;
    const QSize fitted = picture.size().scaled(80, 80, Qt::KeepAspectRatio);
    const QRect drawn(QPoint(1 + (80 - fitted.width()) / 2, 1 + (80 - fitted.height()) / 2), fitted);
    // Places as fractions of the drawn picture, in hundredths.
    for (const QPoint p : {QPoint(50, 50), QPoint(14, 14), QPoint(86, 30)}) {
        const QPoint at(drawn.x() + drawn.width() * p.x() / 100, drawn.y() + drawn.height() * p.y() / 100);
        const QRgb onScreen = average(shot, row.x() + at.x(), row.y() + at.y());
        const QRgb inFile = average(picture, picture.width() * p.x() / 100, picture.height() * p.y() / 100);
        if (!near(onScreen, inFile, 30))
            return false;
    }
    return true;
}

// Where a category row's ink (its mark or its name) starts, from the tree's left edge; -1 when the
// row is empty. Top-level marks start at 3, children's at 10.
int leftmostInk(const QImage& shot, const QRect& tree, int row)
{
    const int top = tree.y() + row * kCategoryRow;
    for (int x = tree.x(); x < tree.x() + 120; ++x)
        for (int y = top + 3; y < top + kCategoryRow - 3; ++y) {
            const QRgb p = shot.pixel(x, y);
            if (qRed(p) + qGreen(p) + qBlue(p) < 450)
                return x - tree.x();
        }
    return -1;
}
bool isChildRow(const QImage& shot, const QRect& tree, int row)
{
    return leftmostInk(shot, tree, row) >= 9;
}
// The file names of Qt's image plugins the process has loaded, from its memory map.
QStringList loadedImagePlugins(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no memory map)")};
    QSet<QString> names;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (const qsizetype at = line.indexOf("/imageformats/"); at >= 0)
            names.insert(QString::fromLocal8Bit(line.mid(at + 14)).trimmed());
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted;
}

bool isTopRow(const QImage& shot, const QRect& tree, int row)
{
    const int x = leftmostInk(shot, tree, row);
    return x >= 0 && x < 9;
}

QJsonObject byId(const QJsonArray& items, const QString& id)
{
    for (const QJsonValue& v : items)
        if (v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject();
    return {};
}
QString idOf(const QJsonArray& items, int index)
{
    return items.at(index).toObject().value(QStringLiteral("id")).toString();
}

QString keywordInQuery(const QString& rawQuery)
{
    static const QRegularExpression re(QStringLiteral("(?:^|&)keyword=([^&]*)"));
    const auto m = re.match(rawQuery);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<none>");
}

QString describe(const QList<QJsonObject>& lines)
{
    QStringList out;
    for (const QJsonObject& l : lines)
        out << QString::fromUtf8(QJsonDocument(l).toJson(QJsonDocument::Compact));
    return out.join(u'\n');
}

QString configFlag(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("(?m)^deltmp=(.*?)\\r?$"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<missing>");
}

} // namespace

class TestE2e : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<E2eRun> m_run;

    // The client's one visible window besides the main one (a drop-down list or a menu), or an empty
    // rectangle.
    QRect popupRect() const
    {
        QByteArray out;
        m_run->x.run(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                      QStringLiteral("tessaly")},
                     &out);
        for (const QString& id : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts))
            if (id != m_run->mainWindow)
                return m_run->x.geometry(id);
        return {};
    }

    // The ids of the home keyword's first page, as tessaly-cli lists them from the same app folder,
    // once every one of their thumbnails is in the cache (and nothing else is); empty when that
    // does not happen within a minute.
    static QStringList waitForHomePageCached(E2eRun& run)
    {
        const QJsonArray items = run.cliItems({QStringLiteral("--keyword"), kHomeKeyword});
        QStringList ids, expected;
        for (int i = 0; i < items.size(); ++i) {
            ids << idOf(items, i);
            expected << ThumbnailCache::fileName(ids.last());
        }
        std::sort(expected.begin(), expected.end());
        const bool cached = poll(
            [&] {
                QStringList entries = run.tempEntries();
                std::sort(entries.begin(), entries.end());
                return entries == expected;
            },
            60000);
        if (!cached)
            qWarning().noquote() << "cached:" << run.tempEntries().join(u' ');
        return cached ? ids : QStringList();
    }

    // Whether the first five rows come to show their items' thumbnails (ids in list order) within
    // half a minute; the last screenshot, named name, in shot.
    static bool firstRowsShowThumbnails(E2eRun& run, const QStringList& ids, const QString& name,
                                        QImage* shot = nullptr)
    {
        QImage last;
        const bool shown = poll(
            [&] {
                last = run.shot(name);
                for (int row = 0; row < 5; ++row)
                    if (!thumbnailShows(last, run.itemRow(row), run.cacheFile(ids[row])))
                        return false;
                return true;
            },
            30000);
        if (shot)
            *shot = last;
        return shown;
    }

    // Every scenario: its own display, gateway, app folder and client.
    bool launch(QStringList gatewayArgs = {}, const std::function<void(E2eRun&)>& configure = {})
    {
        m_run = std::make_unique<E2eRun>(std::move(gatewayArgs));
        if (configure)
            configure(*m_run);
        const QString error = m_run->setup();
        if (!error.isEmpty()) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
            return false;
        }
        m_run->startClient();
        return true;
    }
    // ... up to the first list.
    bool begin(QStringList gatewayArgs = {})
    {
        if (!launch(std::move(gatewayArgs)))
            return false;
        if (const QString why = m_run->firstListFailure(); !why.isEmpty()) {
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
            return false;
        }
        return true;
    }

    // ... up to the first list, with a window manager (openbox) framing the window.
    bool beginUnderAWindowManager()
    {
        m_run = std::make_unique<E2eRun>();
        if (const QString error = m_run->setup(); !error.isEmpty()) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
            return false;
        }
        if (!m_run->x.startWindowManager()) {
            QTest::qFail("openbox did not start", __FILE__, __LINE__);
            return false;
        }
        m_run->startClient();
        return m_run->waitForFirstList();
    }

private Q_SLOTS:
    void cleanup()
    {
        // TESSALY_E2E_KEEP keeps every run's folder (screenshots, logs) for a look afterwards.
        if (m_run && (QTest::currentTestFailed() || qEnvironmentVariableIsSet("TESSALY_E2E_KEEP"))) {
            m_run->root.setAutoRemove(false);
            QFile::copy(m_run->gateway.logPath(), m_run->root.filePath(QStringLiteral("gateway.log")));
            qWarning().noquote() << "last screenshot:"
                                 << (m_run->lastShot.isEmpty() ? QStringLiteral("(none)") : m_run->lastShot);
            qWarning().noquote() << "run folder (screenshots, client output, gateway log):" << m_run->root.path();
        }
        m_run.reset();
    }

    // Over HTTPS with the test authority's bundle as CaFile: the first list and its 40 thumbnails, as
    // over plain HTTP.
    void startOverTls()
    {
        TlsAuthority authority;
        QVERIFY2(authority.create(), qPrintable(authority.error()));
        QVERIFY2(authority.issue(QStringLiteral("server"), {QStringLiteral("IP:127.0.0.1")}),
                 qPrintable(authority.error()));
        QVERIFY(launch({QStringLiteral("--tls-cert"), authority.certFile(QStringLiteral("server")),
                        QStringLiteral("--tls-key"), authority.keyFile(QStringLiteral("server"))},
                       [&](E2eRun& run) {
                           run.gatewayScheme = QStringLiteral("https");
                           run.caFile = authority.caFile();
                       }));
        E2eRun* run = m_run.get();
        QVERIFY2(run->waitForFirstList(), qPrintable(run->readText(run->clientLog)));
        const QList<QJsonObject> rest = E2eRun::itemsFirst(run->restSince(0));
        QVERIFY(!rest.isEmpty());
        QCOMPARE(E2eRun::methodOf(rest[0]), QStringLiteral("taobao.taobaoke.items.get"));
        QCOMPARE(rest[0].value(QStringLiteral("signature_ok")).toBool(), true);
        // tessaly-cli reads the same app folder, bundle included; its ids are the cache's files.
        QVERIFY(waitForHomePageCached(*run).size() == 40);
    }

    // Over a network where every answer takes 100 ms: the page's 40 thumbnails come over at most six
    // connections and show in the rows.
    void thumbnailsOverASlowNetwork()
    {
        QVERIFY(begin({QStringLiteral("--latency-ms"), QStringLiteral("100")}));
        E2eRun* run = m_run.get();
        const QStringList ids = waitForHomePageCached(*run);
        QCOMPARE(ids.size(), 40);
        const int connections = int(run->pictureConnections().size());
        QVERIFY2(connections >= 1 && connections <= 6, qPrintable(QString::number(connections)));
        QVERIFY2(firstRowsShowThumbnails(*run, ids, QStringLiteral("slow-network")),
                 "the first five rows do not show their items' thumbnails");
    }

    // Today's affiliate search (the gateway and the app folder in the "tbk" dialect, signed with
    // HMAC-SHA256): 40 rows with their thumbnails, cached under hashed names since the ids are opaque;
    // a favourite added by its button is still listed after the client has been restarted.
    void todaysAffiliateSearch()
    {
        QVERIFY(launch({QStringLiteral("--api"), QStringLiteral("tbk")}, [](E2eRun& run) {
            run.appFolderArgs = QStringList{QStringLiteral("--api"),         QStringLiteral("tbk"),
                                            QStringLiteral("--adzone-id"),   QStringLiteral("109876543"),
                                            QStringLiteral("--sign-method"), QStringLiteral("hmac-sha256")};
        }));
        E2eRun& run = *m_run;
        QVERIFY2(run.waitForFirstList(), qPrintable(run.readText(run.clientLog)));
        const QList<QJsonObject> rest = E2eRun::itemsFirst(run.restSince(0));
        QVERIFY(!rest.isEmpty());
        QCOMPARE(E2eRun::methodOf(rest[0]), QStringLiteral("taobao.tbk.dg.material.optional.upgrade"));
        QCOMPARE(E2eRun::paramOf(rest[0], QStringLiteral("sign_method")), QStringLiteral("hmac-sha256"));
        QCOMPARE(E2eRun::paramOf(rest[0], QStringLiteral("adzone_id")), QStringLiteral("109876543"));
        QCOMPARE(E2eRun::paramOf(rest[0], QStringLiteral("q")), kHomeKeyword);
        QCOMPARE(rest[0].value(QStringLiteral("signature_ok")).toBool(), true);

        const QStringList ids = waitForHomePageCached(run);
        QCOMPARE(ids.size(), 40);
        for (const QString& id : ids)
            QVERIFY2(!id.isEmpty() && ThumbnailCache::fileName(id).startsWith(u'x'), qPrintable(id)); // opaque
        QVERIFY2(firstRowsShowThumbnails(run, ids, QStringLiteral("tbk-list")),
                 "the first five rows do not show their items' thumbnails");
        // Asked for in a size the picture servers answer for these pictures.
        QStringList sizes;
        for (const QJsonObject& line : run.log())
            if (const QString path = line.value(QStringLiteral("path")).toString(); path.startsWith(u"/pic/"))
                sizes << path.section(u'_', -1);
        QVERIFY(!sizes.isEmpty());
        QCOMPARE(sizes.filter(QStringLiteral("310x310.jpg")), sizes);

        run.click(run.favouriteZone(0));
        QVERIFY2(run.waitForWindow(kFavouriteBoxTitle), "no 提示 box after the favourite press");
        QVERIFY2(run.closeBox(kFavouriteBoxTitle), "the 提示 box did not close on Return");
        E2eRun::Table table = run.favourites();
        QVERIFY2(table.error.isEmpty(), qPrintable(table.error));
        QCOMPARE(table.resultRows.size(), 1);
        QCOMPARE(table.resultRows[0].value(QStringLiteral("fid")).toString(), ids[0]);

        run.stopClient();
        run.startClient();
        QVERIFY2(run.waitForFirstList(), qPrintable(run.readText(run.clientLog)));
        run.click(run.centre(QStringLiteral("favoritesButton")));
        run.pointerAway();
        const QRect row0 = run.itemRow(0);
        QVERIFY2(poll([&] {
                     const QImage view = run.shot(QStringLiteral("tbk-favourites"));
                     return thumbnailShows(view, row0, run.cacheFile(ids[0])) && rowClosed(view, row0) &&
                            !rowClosed(view, run.itemRow(1));
                 }),
                 "after the restart the favourites view does not show exactly the one favourite");
    }

    // Start: the home keyword's first page, its 40 thumbnails, the rows drawn, the loading panel gone.
    void startListsHomePage()
    {
        QVERIFY(launch());
        E2eRun* run = m_run.get();
        // Catch the window before its first list, while the loading panel still shows, when we can.
        QVERIFY(poll(
            [&] { return !run->visibleWindows(QStringLiteral("^Tessaly E2E")).isEmpty() || !run->clientRunning(); }));
        const qint64 shown = QDateTime::currentMSecsSinceEpoch();
        run->mainWindow = run->visibleWindows(QStringLiteral("^Tessaly E2E")).value(0);
        const QImage early = run->shot(QStringLiteral("start-early"));
        const bool earlyBeforeList = !QFileInfo::exists(run->layoutFile) && run->restSince(0).isEmpty();
        QVERIFY(run->waitForFirstList());

        const QList<QJsonObject> rest = E2eRun::itemsFirst(run->restSince(0));
        QCOMPARE(rest.size(), 2);
        QCOMPARE(E2eRun::methodOf(rest[0]), QStringLiteral("taobao.taobaoke.items.get"));
        QCOMPARE(E2eRun::paramOf(rest[0], QStringLiteral("keyword")), kHomeKeyword);
        QCOMPARE(E2eRun::paramOf(rest[0], QStringLiteral("page_no")), QStringLiteral("1"));
        QCOMPARE(rest[0].value(QStringLiteral("signature_ok")).toBool(), true);
        QCOMPARE(E2eRun::methodOf(rest[1]), QStringLiteral("taobao.itemcats.get"));
        QCOMPARE(E2eRun::paramOf(rest[1], QStringLiteral("parent_cid")), QStringLiteral("0"));
        const qint64 requested =
            QDateTime::fromString(rest[0].value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
                .toMSecsSinceEpoch();
        qInfo("first items request %lld ms after the window was seen on screen", requested - shown);

        const QStringList ids = waitForHomePageCached(*run);
        QCOMPARE(ids.size(), 40);
        for (const QString& id : ids)
            QVERIFY2(isWholeJpeg(run->cacheFile(id)), qPrintable(id));
        // Each picture was asked for once.
        QStringList asked = run->picturesSince(0);
        asked.sort();
        QStringList listed = ids;
        listed.sort();
        QCOMPARE(asked, listed);

        // The rows as drawn: thumbnails in list order, the separators, the price colour.
        QImage shot;
        QVERIFY2(firstRowsShowThumbnails(*run, ids, QStringLiteral("start-list"), &shot),
                 "the first five rows do not show their items' thumbnails");
        // Every picture so far is read as the format it is: Qt loads no image plugin but those for the
        // skin's GIFs and the JPEG pictures, not every plugin there is to ask which format it reads.
        QCOMPARE(loadedImagePlugins(run->client.processId()),
                 QStringList({QStringLiteral("libqgif.so"), QStringLiteral("libqjpeg.so")}));
        const QRect list = run->at(QStringLiteral("itemView"));
        for (int row = 0; row < 5; ++row)
            QVERIFY2(rowClosed(shot, run->itemRow(row)),
                     qPrintable(QStringLiteral("no separator under row %1").arg(row)));
        const QRect price(run->itemRow(0).x() + 349, run->itemRow(0).y() + 5, 110, 25);
        QVERIFY2(hasColour(shot, price, PriceBlue), "no price colour in the first row's price");

        // The loading panel has gone; the window's edges are where they belong.
        QVERIFY(!run->layout.contains(QStringLiteral("loadingPanel")));
        const QRect tree = run->at(QStringLiteral("categoryView"));
        QVERIFY2(isTopRow(shot, tree, 0) && isTopRow(shot, tree, 1), "the tree's first rows are covered or empty");
        const QRect left = run->at(QStringLiteral("categoryPanel"));
        const QRect loading(left.x() + 2, left.y() + 64, 197, 47);
        if (earlyBeforeList)
            QVERIFY2(early.copy(loading) != shot.copy(loading), "the loading panel still shows over the category tree");
        QCOMPARE(run->at(QStringLiteral("searchButton")).x() - run->at(QStringLiteral("searchPanel")).x(), 576);
        const QRect client = run->at(QStringLiteral("clientArea"));
        QCOMPARE(client.right() - run->at(QStringLiteral("pagePanel")).right(), 5);

        // The list holds all 40: at its end the last row shows the 40th item.
        run->click(run->rowBody(1));
        // Far more wheel steps than the 40 rows need, whatever a step scrolls.
        run->x.run(QStringLiteral("xdotool"),
                   {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("120"),
                    QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("5")});
        int lastBottom = -1;
        const bool atEnd = poll(
            [&] {
                shot = run->shot(QStringLiteral("start-list-end"));
                for (int y = list.bottom(); y >= list.top() + kRowHeight - 1; --y)
                    if (separatorOn(shot, list, y)) {
                        lastBottom = y;
                        break;
                    }
                return lastBottom > 0 &&
                       thumbnailShows(shot, QRect(list.x(), lastBottom - kRowHeight + 1, list.width(), kRowHeight),
                                      run->cacheFile(ids.last()));
            },
            15000);
        QVERIFY2(atEnd, "scrolled to its end, the list does not show the 40th item last");
    }

    // Search with Enter, next page, previous page, and the guard on page 1.
    void searchAndPage()
    {
        QVERIFY(begin());
        E2eRun& run = *m_run;
        const QJsonArray page2 =
            run.cliItems({QStringLiteral("--keyword"), kHomeKeyword, QStringLiteral("--page"), QStringLiteral("2")});
        QCOMPARE(page2.size(), 40);

        qsizetype mark = run.mark();
        run.click(run.centre(QStringLiteral("searchEdit")));
        run.type(QStringLiteral("连衣 裙"));
        run.shot(QStringLiteral("search-typed"));
        run.key(QStringLiteral("Return"));
        const QJsonObject search = run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get"));
        QVERIFY2(!search.isEmpty(), "Enter in the search box sent no item query");
        QCOMPARE(E2eRun::paramOf(search, QStringLiteral("keyword")), kHomeKeyword); // the inner blank removed
        QCOMPARE(E2eRun::paramOf(search, QStringLiteral("page_no")), QStringLiteral("1"));
        QCOMPARE(search.value(QStringLiteral("signature_ok")).toBool(), true);
        const QString sent = keywordInQuery(search.value(QStringLiteral("raw_query")).toString());
        QCOMPARE(sent, QString::fromLatin1(QUrl::toPercentEncoding(kHomeKeyword)));
        QCOMPARE(run.restSince(mark).size(), 1);

        mark = run.mark();
        run.click(run.centre(QStringLiteral("nextPageButton")));
        const QJsonObject next = run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get"));
        QVERIFY2(!next.isEmpty(), "下一页 sent no item query");
        QCOMPARE(E2eRun::paramOf(next, QStringLiteral("page_no")), QStringLiteral("2"));
        QCOMPARE(E2eRun::paramOf(next, QStringLiteral("keyword")), kHomeKeyword);
        run.pointerAway();
        QVERIFY2(poll([&] {
                     return thumbnailShows(run.shot(QStringLiteral("search-page2")), run.itemRow(0),
                                           run.cacheFile(idOf(page2, 0)));
                 }),
                 "page 2's first item is not the first row");

        mark = run.mark();
        run.click(run.centre(QStringLiteral("previousPageButton")));
        const QJsonObject previous = run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get"));
        QVERIFY2(!previous.isEmpty(), "上一页 on page 2 sent no item query");
        QCOMPARE(E2eRun::paramOf(previous, QStringLiteral("page_no")), QStringLiteral("1"));

        // On page 1 the button only says so.
        mark = run.mark();
        run.click(run.centre(QStringLiteral("previousPageButton")));
        QVERIFY2(run.waitForWindow(kPageBoxTitle), "上一页 on page 1 showed no message box");
        run.shot(QStringLiteral("search-first-page-box"));
        QVERIFY2(run.closeBox(kPageBoxTitle), "the message box did not close on Return");
        // Whatever the press sent would be logged before the next press's request.
        run.click(run.centre(QStringLiteral("nextPageButton")));
        QVERIFY(!run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get")).isEmpty());
        const QList<QJsonObject> sinceGuard = run.restSince(mark);
        QVERIFY2(sinceGuard.size() == 1 && E2eRun::paramOf(sinceGuard[0], QStringLiteral("page_no")) == u"2",
                 qPrintable(describe(sinceGuard)));
    }

    // The category tree: the first press fetches and opens, the next closes; a double-click lists.
    void categories()
    {
        QVERIFY(begin());
        E2eRun& run = *m_run;
        const QRect tree = run.at(QStringLiteral("categoryView"));
        // The first listing is on record before a busy machine has necessarily painted the tree.
        QImage shot;
        const bool topLevelShown = QTest::qWaitFor(
            [&] {
                shot = run.shot(QStringLiteral("categories-start"));
                return isTopRow(shot, tree, 0) && isTopRow(shot, tree, 1);
            },
            10000);
        QVERIFY2(topLevelShown, "the top-level categories are not listed");

        qsizetype mark = run.mark();
        run.click(run.categoryNode(0));
        const QJsonObject fetch = run.waitForRest(mark, QStringLiteral("taobao.itemcats.get"));
        QVERIFY2(!fetch.isEmpty(), "the first press on a category fetched nothing");
        const QString parent = E2eRun::paramOf(fetch, QStringLiteral("parent_cid"));
        QVERIFY(!parent.isEmpty() && parent != u"0");
        run.pointerAway();
        QVERIFY2(poll(
                     [&] {
                         shot = run.shot(QStringLiteral("categories-opened"));
                         return isChildRow(shot, tree, 1);
                     },
                     15000),
                 "the pressed category shows no children");
        QCOMPARE(run.restSince(mark).size(), 1); // no item list on a single press
        const int children = int(run.cliCategories(parent).size());
        QVERIFY(children > 0);
        const int visibleRows = tree.height() / kCategoryRow;
        for (int row = 1; row <= children && row < visibleRows; ++row)
            QVERIFY2(isChildRow(shot, tree, row), qPrintable(QStringLiteral("row %1 is not a child").arg(row)));
        if (children + 1 < visibleRows)
            QVERIFY2(isTopRow(shot, tree, children + 1), "the next top-level category is not below the children");

        // The second press closes the node without fetching again. It comes well after the first, or the
        // two make a double-click (400 ms), which lists the category.
        QThread::msleep(600);
        mark = run.mark();
        run.click(run.categoryNode(0));
        run.pointerAway();
        QVERIFY2(poll(
                     [&] {
                         shot = run.shot(QStringLiteral("categories-closed"));
                         return isTopRow(shot, tree, 1);
                     },
                     15000),
                 "the second press did not close the category");

        // A double-click on another top-level category: its children are fetched, then it is listed.
        run.x.doubleClick(run.categoryNode(1));
        const QJsonObject list = run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get"));
        QVERIFY2(!list.isEmpty(), "the double-click listed nothing");
        QList<QJsonObject> sent = run.restSince(mark);
        QVERIFY2(sent.size() == 2, qPrintable(describe(sent)));
        QCOMPARE(E2eRun::methodOf(sent[0]), QStringLiteral("taobao.itemcats.get"));
        const QString cid = E2eRun::paramOf(sent[0], QStringLiteral("parent_cid"));
        QVERIFY(cid != parent && cid != u"0");
        QCOMPARE(E2eRun::paramOf(list, QStringLiteral("cid")), cid);
        QCOMPARE(E2eRun::paramOf(list, QStringLiteral("page_no")), QStringLiteral("1"));
        QVERIFY(E2eRun::paramOf(list, QStringLiteral("keyword")).isEmpty());
        const QJsonArray listed = run.cliItems({QStringLiteral("--cid"), cid});
        QVERIFY(!listed.isEmpty());
        run.pointerAway();
        QVERIFY2(poll([&] {
                     shot = run.shot(QStringLiteral("categories-listed"));
                     return thumbnailShows(shot, run.itemRow(0), run.cacheFile(idOf(listed, 0)));
                 }),
                 "the category's first item is not the first row");
        // The node stays open after the double-click.
        QVERIFY2(isTopRow(shot, tree, 1) && isChildRow(shot, tree, 2), "the double-clicked category is not open");

        // Paging goes on in that category.
        mark = run.mark();
        run.click(run.centre(QStringLiteral("nextPageButton")));
        const QJsonObject next = run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get"));
        QCOMPARE(E2eRun::paramOf(next, QStringLiteral("cid")), cid);
        QCOMPARE(E2eRun::paramOf(next, QStringLiteral("page_no")), QStringLiteral("2"));
    }

    // A favourite is added from the list, listed in the favourites view and removed there.
    void favourites()
    {
        QVERIFY(begin());
        E2eRun& run = *m_run;
        const QJsonArray items = run.cliItems({QStringLiteral("--keyword"), kHomeKeyword});
        QCOMPARE(items.size(), 40);
        const QJsonObject first = items.at(0).toObject();
        const QString id = first.value(QStringLiteral("id")).toString();
        QVERIFY(poll([&] { return isWholeJpeg(run.cacheFile(id)); }));
        const QRect row0 = run.itemRow(0);
        const QRect zone(row0.x() + 601, row0.y() + 58, 59, 21);
        const QImage listed = run.shot(QStringLiteral("favourites-list"));

        run.click(run.favouriteZone(0));
        QVERIFY2(run.waitForWindow(kFavouriteBoxTitle), "no 提示 box after the favourite press");
        run.shot(QStringLiteral("favourites-added-box"));
        QVERIFY2(run.closeBox(kFavouriteBoxTitle), "the 提示 box did not close on Return");

        E2eRun::Table table = run.favourites();
        QVERIFY2(table.error.isEmpty(), qPrintable(table.error));
        QCOMPARE(table.resultRows.size(), 1);
        const QSqlRecord& r = table.resultRows[0];
        QCOMPARE(r.count(), 13);
        for (int i = 0; i < 13; ++i)
            QVERIFY2(!r.isNull(i), qPrintable(r.fieldName(i)));
        QCOMPARE(r.value(QStringLiteral("fid")).toString(), id);
        QCOMPARE(r.value(QStringLiteral("fTitle")).toString(), first.value(QStringLiteral("title")).toString());
        QCOMPARE(r.value(QStringLiteral("fNick")).toString(), first.value(QStringLiteral("nick")).toString());
        QCOMPARE(r.value(QStringLiteral("fClick")).toString(), first.value(QStringLiteral("click_url")).toString());
        QCOMPARE(r.value(QStringLiteral("fShopClick")).toString(), first.value(QStringLiteral("shop_url")).toString());
        QCOMPARE(r.value(QStringLiteral("fPrice")).toString(), first.value(QStringLiteral("price")).toString());
        QCOMPARE(r.value(QStringLiteral("fYongjin")).toString(), first.value(QStringLiteral("commission")).toString());
        QCOMPARE(r.value(QStringLiteral("fPicUrl")).toString(), first.value(QStringLiteral("pic_url")).toString());
        QCOMPARE(r.value(QStringLiteral("fFanxian")).toString(), first.value(QStringLiteral("cashback")).toString());
        QCOMPARE(r.value(QStringLiteral("fCredit")).toInt(), first.value(QStringLiteral("credit")).toInt());
        QCOMPARE(r.value(QStringLiteral("fAddress")).toString(), first.value(QStringLiteral("location")).toString());
        QCOMPARE(r.value(QStringLiteral("fVolume")).toInt(), first.value(QStringLiteral("volume")).toInt());

        // The favourites view: the one row, its cached thumbnail, the remove button; no request.
        qsizetype mark = run.mark();
        run.click(run.centre(QStringLiteral("favoritesButton")));
        run.pointerAway();
        QImage view;
        QVERIFY2(poll([&] {
                     view = run.shot(QStringLiteral("favourites-view"));
                     return thumbnailShows(view, row0, run.cacheFile(id)) && rowClosed(view, row0) &&
                            !rowClosed(view, run.itemRow(1));
                 }),
                 "the favourites view does not show exactly the one favourite");
        QVERIFY2(view.copy(zone) != listed.copy(zone), "the favourite row offers no remove button");
        // The view reads the table, and the thumbnail comes from the cache.
        QVERIFY2(run.restSince(mark).isEmpty(), qPrintable(describe(run.restSince(mark))));
        QVERIFY(!run.picturesSince(mark).contains(id));

        run.click(run.favouriteZone(0));
        QVERIFY2(poll([&] { return run.favourites().resultRows.isEmpty(); }), "the favourite is still in the table");
        run.pointerAway();
        QVERIFY2(poll([&] { return !rowClosed(run.shot(QStringLiteral("favourites-removed")), row0); }),
                 "the removed favourite still shows");
        QVERIFY(run.visibleWindows(kFavouriteBoxTitle).isEmpty());

        // Back: the list shown before the view is loaded again.
        mark = run.mark();
        run.click(run.centre(QStringLiteral("backToShopButton")));
        const QJsonObject back = run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get"));
        QCOMPARE(E2eRun::paramOf(back, QStringLiteral("keyword")), kHomeKeyword);
        QCOMPARE(E2eRun::paramOf(back, QStringLiteral("page_no")), QStringLiteral("1"));
    }

    // Links go to the desktop's opener; the row menu's similar items and shop; sorting reorders rows.
    void linksAndSorting()
    {
        QVERIFY(begin());
        E2eRun& run = *m_run;
        const QString host = QStringLiteral("http://") + QString::fromLatin1(run.gateway.host());
        const QJsonArray items = run.cliItems({QStringLiteral("--keyword"), kHomeKeyword});
        QCOMPARE(items.size(), 40);

        QStringList expected;
        const auto opens = [&](const QString& address) {
            expected << address;
            return poll([&] { return run.opened().size() >= expected.size(); }, 15000) && run.opened() == expected;
        };
        const auto rowMenu = [&](QPoint at, int downs) {
            run.click(at, 3);
            if (!poll([&] { return run.popupShown(); }, 10000))
                return false;
            run.shot(QStringLiteral("links-row-menu"));
            for (int i = 0; i < downs; ++i)
                run.key(QStringLiteral("Down"));
            run.key(QStringLiteral("Return"));
            return poll([&] { return !run.popupShown(); }, 10000);
        };

        run.click(run.centre(QStringLiteral("womenswearButton")));
        QVERIFY2(opens(host + QStringLiteral("/channel/nvzhuang")), qPrintable(run.opened().join(u'\n')));
        run.click(run.centre(QStringLiteral("helpButton")));
        QVERIFY2(opens(host + QStringLiteral("/help/news.asp?/1316.html")), qPrintable(run.opened().join(u'\n')));

        // 相近商品: the keyword in the code page, GBK: 连 C1AC, 衣 D2C2, 裙 C8B9.
        QVERIFY(rowMenu(run.rowBody(0), 1));
        QVERIFY2(opens(host + QStringLiteral("/similar?q=%C1%AC%D2%C2%C8%B9")), qPrintable(run.opened().join(u'\n')));
        // 进入店铺 opens the shop of the row pressed.
        const QString shop1 = items.at(1).toObject().value(QStringLiteral("shop_url")).toString();
        QVERIFY(rowMenu(run.rowBody(1), 2));
        QVERIFY2(opens(shop1), qPrintable(run.opened().join(u'\n')));
        // A right press on empty list space (the empty favourites view) opens no menu: the menu acts on
        // the row under the pointer only, never on one pressed before.
        run.click(run.centre(QStringLiteral("favoritesButton")));
        run.pointerAway();
        QVERIFY(poll([&] { return !rowClosed(run.shot(QStringLiteral("links-empty-view")), run.itemRow(0)); }));
        run.click(run.rowBody(2), 3);
        QVERIFY(!poll([&] { return run.popupShown(); }, 2000));
        QCOMPARE(run.opened(), expected);

        // Back to the list, in the order of the answer; the price button's first press puts the cheapest
        // first, the sales button's first press the most sold, keeping the order among equals.
        qsizetype mark = run.mark();
        run.click(run.centre(QStringLiteral("backToShopButton")));
        QVERIFY(!run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get")).isEmpty());
        std::vector<int> order(static_cast<size_t>(items.size()));
        std::iota(order.begin(), order.end(), 0);
        const auto price = [&](int i) {
            return std::round(items.at(i).toObject().value(QStringLiteral("price")).toString().toDouble());
        };
        const auto volume = [&](int i) { return items.at(i).toObject().value(QStringLiteral("volume")).toInt(); };
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return price(a) < price(b); });
        const QString cheapest = idOf(items, order[0]);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return volume(a) > volume(b); });
        const QString mostSold = idOf(items, order[0]);

        QSet<QString> stored;
        const auto favouriteFirstRow = [&](const QString& expectedId) {
            // Stored or kept already, a box says which.
            run.click(run.favouriteZone(0));
            if (!run.waitForWindow(kFavouriteBoxTitle) || !run.closeBox(kFavouriteBoxTitle))
                return false;
            stored.insert(expectedId);
            QSet<QString> inTable;
            for (const QSqlRecord& r : run.favourites().resultRows)
                inTable.insert(r.value(0).toString());
            return inTable == stored;
        };
        run.click(run.centre(QStringLiteral("priceSortButton")));
        QVERIFY2(favouriteFirstRow(cheapest), "after the price sort the first row is not the cheapest item");
        run.click(run.centre(QStringLiteral("salesSortButton")));
        QVERIFY2(favouriteFirstRow(mostSold), "after the volume sort the first row is not the most sold item");
        run.pointerAway();
        run.shot(QStringLiteral("links-sorted"));
    }

    // Under a window manager, as on a desktop: the outer size and place of the framed window; the page
    // box's short list, the entry clicked listed; a double-click on 删除 removes one favourite.
    void underAWindowManager()
    {
        QVERIFY(beginUnderAWindowManager());
        E2eRun& run = *m_run;

        // 900 x 650 with the frame, in the middle of the 1280 x 800 screen.
        QRect frame;
        QVERIFY2(poll(
                     [&] {
                         frame = run.x.frameOf(run.mainWindow);
                         return frame.size() == QSize(900, 650);
                     },
                     10000),
                 qPrintable(QStringLiteral("outer size %1 x %2").arg(frame.width()).arg(frame.height())));
        QVERIFY2(qAbs(frame.x() - 190) <= 1 && qAbs(frame.y() - 75) <= 1,
                 qPrintable(QStringLiteral("outer corner at %1, %2").arg(frame.x()).arg(frame.y())));
        QVERIFY(run.readFramedLayout());

        qsizetype mark = run.mark();
        run.click(run.centre(QStringLiteral("searchEdit")));
        run.type(QStringLiteral("连衣裙"));
        run.key(QStringLiteral("Return"));
        run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get"));
        mark = run.mark();
        run.click(run.centre(QStringLiteral("nextPageButton")));
        QCOMPARE(E2eRun::paramOf(run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get")),
                                 QStringLiteral("page_no")),
                 QStringLiteral("2"));

        // The page box drops down a short list beside itself; "5" is its fifth entry.
        const QRect box = run.at(QStringLiteral("pageBox"));
        run.click(box.center());
        QRect popup;
        QVERIFY2(poll([&] { return !(popup = popupRect()).isEmpty(); }), "the page box shows no list");
        run.shot(QStringLiteral("page-box-open"));
        QVERIFY2(popup.height() < 300, qPrintable(QStringLiteral("a list %1 pixels tall").arg(popup.height())));
        QVERIFY2(qAbs(popup.top() - box.bottom()) <= 3 || qAbs(popup.bottom() - box.top()) <= 3,
                 "the list is not beside the box");
        const int entry = (popup.height() - 2) / 8;
        mark = run.mark();
        run.click(QPoint(popup.x() + popup.width() / 3, popup.y() + 1 + 4 * entry + entry / 2));
        QCOMPARE(E2eRun::paramOf(run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get")),
                                 QStringLiteral("page_no")),
                 QStringLiteral("5"));
        mark = run.mark();
        run.click(run.centre(QStringLiteral("nextPageButton")));
        QCOMPARE(E2eRun::paramOf(run.waitForRest(mark, QStringLiteral("taobao.taobaoke.items.get")),
                                 QStringLiteral("page_no")),
                 QStringLiteral("6"));
        // The rows are in the list once their pictures are asked for: the answer has been read.
        QVERIFY2(poll([&] { return !run.picturesSince(mark).isEmpty(); }), "page 6 lists no rows");

        // Three favourites, then a double-click on the first one's remove button.
        for (int row = 0; row < 3; ++row) {
            run.click(run.favouriteZone(row));
            QVERIFY2(run.waitForWindow(kFavouriteBoxTitle), "no 提示 box after the favourite press");
            QVERIFY2(run.closeBox(kFavouriteBoxTitle), "the 提示 box did not close on Return");
        }
        QCOMPARE(run.favourites().resultRows.size(), 3);
        run.click(run.centre(QStringLiteral("favoritesButton")));
        run.pointerAway();
        QVERIFY2(poll([&] { return rowClosed(run.shot(QStringLiteral("favourites-three")), run.itemRow(2)); }),
                 "the favourites view does not show three rows");
        run.x.doubleClick(run.favouriteZone(0));
        QVERIFY2(poll([&] { return run.favourites().resultRows.size() < 3; }), "the double-click removed nothing");
        QThread::msleep(500);
        QCOMPARE(run.favourites().resultRows.size(), 2);
        run.pointerAway();
        QVERIFY2(poll([&] {
                     const QImage shot = run.shot(QStringLiteral("favourites-double-clicked"));
                     return rowClosed(shot, run.itemRow(1)) && !rowClosed(shot, run.itemRow(2));
                 }),
                 "the view does not show the two favourites left");
    }

    // Under a window manager the window is maximised with a double-click on its title bar: the list
    // and the tree fill the screen and the rows take the list's width; a second double-click brings
    // back 900 x 650. The message boxes show their title whole.
    void resizesUnderAWindowManager()
    {
        QVERIFY(beginUnderAWindowManager());
        E2eRun& run = *m_run;
        QRect frame;
        QVERIFY(poll([&] { return (frame = run.x.frameOf(run.mainWindow)).size() == QSize(900, 650); }, 10000));
        QVERIFY(run.readFramedLayout());
        const QRect list = run.at(QStringLiteral("itemView")), tree = run.at(QStringLiteral("categoryView"));
        // The title bar: between the frame's top and the window's own.
        const QPoint titleBar(frame.x() + frame.width() / 2, (frame.y() + run.x.geometry(run.mainWindow).y()) / 2);

        run.x.doubleClick(titleBar);
        QVERIFY2(poll([&] { return (frame = run.x.frameOf(run.mainWindow)).width() >= 1270; }, 10000),
                 qPrintable(QStringLiteral("the window is %1 x %2 after a double-click on its title")
                                .arg(frame.width())
                                .arg(frame.height())));
        QVERIFY2(
            poll([&] { return run.readLayout() && run.at(QStringLiteral("itemView")).width() >= list.width() + 300; }),
            "the list did not grow with the window");
        const QRect wideList = run.at(QStringLiteral("itemView")), client = run.at(QStringLiteral("clientArea"));
        QVERIFY(run.at(QStringLiteral("categoryView")).height() >= tree.height() + 100);
        QCOMPARE(wideList.right(), client.right() - 3);
        QCOMPARE(client.right() - run.at(QStringLiteral("pagePanel")).right(), 5);
        run.pointerAway();
        // The rows span the wider list: the first row's separator runs to its right end.
        QVERIFY2(poll([&] {
                     const QImage shot = run.shot(QStringLiteral("maximised"));
                     return near(shot.pixel(wideList.right() - 30, wideList.y() + kRowHeight - 1), Separator, 2) &&
                            separatorOn(shot, wideList, wideList.y() + kRowHeight - 1);
                 }),
                 "the rows do not reach across the maximised list");

        run.x.doubleClick(QPoint(frame.x() + frame.width() / 2, (frame.y() + run.x.geometry(run.mainWindow).y()) / 2));
        QVERIFY2(poll([&] { return (frame = run.x.frameOf(run.mainWindow)).size() == QSize(900, 650); }, 10000),
                 qPrintable(QStringLiteral("the window is %1 x %2 after a second double-click")
                                .arg(frame.width())
                                .arg(frame.height())));

        // 上一页 on the first page: a box whose title shows whole, with its button.
        QVERIFY(poll([&] { return run.readLayout() && run.at(QStringLiteral("itemView")) == list; }));
        run.click(run.centre(QStringLiteral("previousPageButton")));
        QVERIFY2(run.waitForWindow(kPageBoxTitle), "上一页 on page 1 showed no message box");
        const QString box = run.visibleWindows(kPageBoxTitle).value(0);
        const QRect boxFrame = run.x.frameOf(box);
        run.shot(QStringLiteral("first-page-box"));
        // The window manager's title font is bold and larger than the box's text; its frame buttons
        // take their room beside it.
        QVERIFY2(boxFrame.width() >= 300, qPrintable(QStringLiteral("a box %1 pixels wide").arg(boxFrame.width())));
        QVERIFY2(run.closeBox(kPageBoxTitle), "the message box did not close on Return");
    }

    void exitUnderLoad_data()
    {
        QTest::addColumn<bool>("cacheOn");
        QTest::newRow("cache off") << false;
        QTest::newRow("cache switched on") << true;
    }
    // Closing the window while thumbnails download from a slow gateway.
    void exitUnderLoad()
    {
        QFETCH(bool, cacheOn);
        // Every answer 300 ms late, pictures another 1.5 s: the 40 thumbnails need over a minute.
        QVERIFY(begin({QStringLiteral("--latency-ms"), QStringLiteral("300"), QStringLiteral("--fault"),
                       QStringLiteral("latency=1500:/pic/")}));
        E2eRun& run = *m_run;
        if (cacheOn) {
            run.click(run.centre(QStringLiteral("sortLabel"))); // the window takes the keyboard
            run.key(QStringLiteral("alt+s"));
            QVERIFY2(poll([&] { return run.popupShown(); }), "the settings menu did not open");
            run.shot(QStringLiteral("exit-settings-menu"));
            run.key(QStringLiteral("Return")); // 数据缓存, the menu's only entry
            QVERIFY(poll([&] { return !run.popupShown(); }));
        }
        const auto jpegs = [&] {
            return run.tempEntries().filter(QRegularExpression(QStringLiteral("^\\d+\\.jpg$"))).size();
        };
        QVERIFY(poll([&] { return jpegs() >= 1; }, 30000));
        const qsizetype cachedBefore = jpegs();
        QVERIFY2(cachedBefore < 40, "the thumbnails were no longer downloading");
        run.shot(QStringLiteral("exit-before"));

        const QPoint exit = run.centre(QStringLiteral("exitButton"));
        run.x.run(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(exit.x()), QString::number(exit.y())});
        QThread::msleep(100);
        QElapsedTimer closing;
        closing.start();
        run.x.run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY2(run.client.waitForFinished(30000), "the client did not end after its window was closed");
        qInfo("the client ended %lld ms after the exit button was clicked (%lld of 40 thumbnails cached)",
              closing.elapsed(), qint64(cachedBefore));
        QCOMPARE(run.client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.client.exitCode(), 0);

        QCOMPARE(configFlag(run.readText(run.appDir + QStringLiteral("/config.ini"))),
                 cacheOn ? QStringLiteral("1") : QStringLiteral("0"));
        // The cache is the program's own business: nothing of it ever goes to the user's trash.
        const QString trash = run.dataHome + QStringLiteral("/Trash");
        QVERIFY2(!QFileInfo::exists(trash), qPrintable(QDir(trash + QStringLiteral("/files")).entryList().join(u' ')));
        if (!cacheOn) {
            QVERIFY2(!QFileInfo::exists(run.tempDir()), qPrintable(run.tempEntries().join(u' ')));
            return;
        }

        // Kept: only whole pictures under their ids, and the next start asks for none of them.
        QStringList cached;
        for (const QString& name : run.tempEntries()) {
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.jpg$")).match(name).hasMatch(), qPrintable(name));
            QVERIFY2(isWholeJpeg(run.cacheFile(name.chopped(4))), qPrintable(name));
            cached << name.chopped(4);
        }
        QVERIFY(!cached.isEmpty());
        const qsizetype mark = run.mark();
        run.startClient();
        QVERIFY(run.waitForFirstList());
        QVERIFY2(poll([&] { return !run.picturesSince(mark).isEmpty(); }, 30000),
                 "the next start fetched no picture at all");
        for (const QString& id : run.picturesSince(mark))
            QVERIFY2(!cached.contains(id), qPrintable(QStringLiteral("cached picture %1 fetched again").arg(id)));
        const QJsonArray items = run.cliItems({QStringLiteral("--keyword"), kHomeKeyword});
        QVERIFY(cached.contains(idOf(items, 0)));
        run.pointerAway();
        QVERIFY2(poll([&] {
                     return thumbnailShows(run.shot(QStringLiteral("exit-restarted")), run.itemRow(0),
                                           run.cacheFile(idOf(items, 0)));
                 }),
                 "the cached thumbnail does not show after the restart");
    }

    // SIGKILL while favourites are being added leaves a sound table: no duplicate, no half row.
    void favouritesUnderCrash()
    {
        QVERIFY(begin());
        E2eRun& run = *m_run;
        const QJsonArray items = run.cliItems({QStringLiteral("--keyword"), kHomeKeyword});
        QCOMPARE(items.size(), 40);

        QSet<QString> inTable; // as read after the last kill, plus what was confirmed since
        // Each round presses the favourite buttons of the first five rows, closing each box as soon as
        // it shows, and kills the client just after one of the presses.
        const int killAfterPress[] = {1, 2, 4};
        const int killDelayMs[] = {20, 120, 400};
        for (int round = 0; round < 3; ++round) {
            const QSet<QString> before = inTable;
            if (round > 0) {
                run.startClient();
                QVERIFY(run.waitForFirstList());
            }
            for (int row = 0; row < 5; ++row) {
                const QString id = idOf(items, row);
                if (row == killAfterPress[round]) {
                    // The kill lands a few milliseconds after the press starts, around the insert.
                    const QPoint zone = run.favouriteZone(row);
                    run.x.run(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QString::number(zone.x()), QString::number(zone.y())});
                    QProcess press;
                    press.setProcessEnvironment(run.x.environment());
                    press.start(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
                    QVERIFY(press.waitForStarted());
                    QThread::msleep(killDelayMs[round]);
                    run.client.kill();
                    QVERIFY(run.client.waitForFinished(10000));
                    press.waitForFinished();
                    break;
                }
                // A new favourite and one kept already each bring a box: stored, or kept already.
                run.click(run.favouriteZone(row));
                QVERIFY2(run.waitForWindow(kFavouriteBoxTitle),
                         qPrintable(QStringLiteral("no 提示 box for row %1").arg(row)));
                QVERIFY(run.closeBox(kFavouriteBoxTitle));
                inTable.insert(id);
            }
            run.shot(QStringLiteral("crash-round-%1").arg(round));

            const E2eRun::Table table = run.favourites();
            QVERIFY2(table.error.isEmpty(), qPrintable(table.error));
            QCOMPARE(table.integrity, QStringLiteral("ok"));
            QSet<QString> fids;
            for (const QSqlRecord& r : table.resultRows) {
                const QString fid = r.value(QStringLiteral("fid")).toString();
                QVERIFY2(!fids.contains(fid), qPrintable(QStringLiteral("duplicate fid %1").arg(fid)));
                fids.insert(fid);
                for (int i = 0; i < 13; ++i)
                    QVERIFY2(!r.isNull(i), qPrintable(QStringLiteral("%1 of %2 is null").arg(r.fieldName(i), fid)));
                const QJsonObject item = byId(items, fid);
                QVERIFY2(!item.isEmpty(), qPrintable(QStringLiteral("fid %1 is not an item of the list").arg(fid)));
                QCOMPARE(r.value(QStringLiteral("fTitle")).toString(), item.value(QStringLiteral("title")).toString());
                QCOMPARE(r.value(QStringLiteral("fVolume")).toInt(), item.value(QStringLiteral("volume")).toInt());
            }
            // Nothing stored or confirmed is lost; at most the press in flight was added besides.
            QVERIFY(fids.contains(inTable));
            QVERIFY2(fids.size() <= inTable.size() + 1, qPrintable(QStringList(fids.values()).join(u' ')));
            qInfo("round %d: %lld favourites before, %lld after the kill", round, qint64(before.size()),
                  qint64(fids.size()));
            inTable = fids;
        }

        // The program itself lists what survived.
        run.startClient();
        QVERIFY(run.waitForFirstList());
        run.click(run.centre(QStringLiteral("favoritesButton")));
        run.pointerAway();
        const int n = int(inTable.size());
        QVERIFY2(poll([&] {
                     const QImage view = run.shot(QStringLiteral("crash-favourites-view"));
                     for (int row = 0; row < n; ++row)
                         if (!rowClosed(view, run.itemRow(row)))
                             return false;
                     return !rowClosed(view, run.itemRow(n));
                 }),
                 qPrintable(QStringLiteral("the favourites view does not list the %1 stored favourites").arg(n)));
    }
};

QTEST_GUILESS_MAIN(TestE2e)
#include "tst_e2e.moc"
