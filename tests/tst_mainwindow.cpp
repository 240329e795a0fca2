// The main window under the offscreen platform, against the local platform: start-up, the query
// controller, the commands and the layout. Message boxes and opened addresses are recorded.
#include "api/itemquery.h"
#include "app/mainwindow.h"
#include "app/pagebox.h"
#include "app/guardedapplication.h"
#include "store/errors.h"
#include "gatewayprocess.h"
#include "views/previewwindow.h"
#include "views/itemlist.h"
#include "views/picturebutton.h"
#include "views/categorytree.h"

#include <QComboBox>
#include <QLabel>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QWheelEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <cmath>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir Home;
    GatewayProcess Gateway;
    QTemporaryDir App;
    QString AppPath;
    QStringList Messages;
    QList<QUrl> Opened;
    std::unique_ptr<MainWindow> W;

    MainWindowHooks recordingHooks()
    {
        MainWindowHooks h;
        h.message = [this](const QString& caption, const QString& text) { Messages << caption + u'|' + text; };
        h.openUrl = [this](const QUrl& url) { Opened << url; };
        return h;
    }

    // Platform calls only: thumbnails arrive in the log at any time.
    QList<QJsonObject> Calls() const
    {
        QList<QJsonObject> calls;
        for (const QJsonObject& l : Gateway.logLines())
            if (l.value(QStringLiteral("path")).toString() == u"/router/rest")
                calls << l;
        return calls;
    }
    int Requests() const { return static_cast<int>(Calls().size()); }
    QJsonObject lastParams() const { return Calls().last().value(QStringLiteral("params")).toObject(); }

    // WCAG contrast ratio of two colours, 1 to 21.
    static double Contrast(const QColor& a, const QColor& b)
    {
        const auto luminance = [](const QColor& c) {
            const auto channel = [](int v) {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
        };
        const double x = luminance(a), y = luminance(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    }
    // The background of a strip: its most frequent colour.
    static QColor mostFrequentColour(const QImage& image)
    {
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y) | 0xff000000u];
        QRgb best = 0;
        int most = -1;
        for (auto i = counts.cbegin(); i != counts.cend(); ++i)
            if (i.value() > most)
                best = i.key(), most = i.value();
        return QColor::fromRgb(best);
    }
    // The text on a strip: the colour that stands out most from its background.
    static QColor farthestColour(const QImage& image, const QColor& from)
    {
        QColor farthest = from;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = QColor::fromRgb(image.pixel(x, y)); Contrast(c, from) > Contrast(farthest, from))
                    farthest = c;
        return farthest;
    }

    // A loopback port nothing listens on: one the system just handed out, closed again.
    static int ClosedPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
                        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok ? ntohs(a.sin_port) : -1;
    }

    // Changes the app folder's site settings until the returned guard goes.
    [[nodiscard]] auto editSite(const std::function<void(SiteSettings&)>& change)
    {
        const QString path = AppPath + QStringLiteral("data/site.ini");
        const QByteArray original = readFile(path);
        SiteSettings site = SiteSettings::Load(AppPath);
        change(site);
        if (original.isEmpty() || !writeFile(path, site.toIniText()))
            qFatal("cannot change %s", qPrintable(path));
        return qScopeGuard([path, original] { writeFile(path, original); });
    }

    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }

    // The item list as it paints now.
    QImage renderItemList() const
    {
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        QImage image(W->itemView->viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        W->itemView->viewport()->render(&image);
        return image;
    }
    QPoint rowTopLeft(int row) const { return W->itemView->visualRect(W->itemList->Model().index(row)).topLeft(); }
    // The rows the list's viewport shows whole.
    QList<int> wholeRowsOnScreen() const
    {
        QList<int> rows;
        for (int row = 0; row < W->itemList->RowCount(); ++row)
            if (W->itemView->viewport()->rect().contains(W->itemView->visualRect(W->itemList->Model().index(row))))
                rows << row;
        return rows;
    }


    // ---- real input on the real widgets

    // Opens a drop-down with a click on the box, as a user does; the popup's view, or null when no list shows.
    QAbstractItemView* openPopup(QComboBox* box)
    {
        Click(box, box->rect().center());
        QAbstractItemView* view = box->view();
        if (!QTest::qWaitFor([view] { return view->isVisible(); }, 3000))
            return nullptr;
        // The box ignores a release that comes within a double-click time of the press that opened it.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        return view;
    }
    // The pointer's moves, clicks and double-clicks go to the window under it, as the display server's
    // do: Qt then tells double-clicks by their times and sends enter and leave to the widgets.
    static QPoint inWindow(QWidget* widget, QPoint pos) { return widget->mapTo(widget->window(), pos); }
    static void PointAt(QWidget* widget, QPoint pos)
    {
        QTest::mouseMove(widget->window()->windowHandle(), inWindow(widget, pos));
    }
    static void Click(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
    {
        PointAt(widget, pos);
        QTest::mouseClick(widget->window()->windowHandle(), button, {}, inWindow(widget, pos));
    }
    static void DoubleClick(QWidget* widget, QPoint pos)
    {
        PointAt(widget, pos);
        QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, {}, inWindow(widget, pos));
    }
    // Points at an entry of an open drop-down and clicks it.
    static void clickEntry(QAbstractItemView* view, int row)
    {
        Click(view->viewport(), view->visualRect(view->model()->index(row, 0)).center());
        QCoreApplication::processEvents();
    }
    // Turns the mouse wheel over the item list, one notch at a time.
    void wheelItemList(int notches)
    {
        QWidget* viewport = W->itemView->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
        }
    }
    // A point of a row in the list's viewport: the open button, the favourite button, the thumbnail or the text.
    enum class Zone { Open, Favourite, Thumbnail, Text };
    QPoint rowPoint(int row, Zone zone) const
    {
        static const QHash<Zone, QPoint> offsets{{Zone::Open, {630, 42}}, {Zone::Favourite, {630, 68}},
                                                 {Zone::Thumbnail, {40, 40}}, {Zone::Text, {300, 40}}};
        return rowTopLeft(row) + offsets.value(zone);
    }
    QStringList selectedIds() const
    {
        QStringList ids;
        for (const QModelIndex& i : W->itemView->selectionModel()->selectedIndexes())
            ids << W->itemList->idAtRow(i.row());
        return ids;
    }
    int storedFavourites() const
    {
        const QString name = QStringLiteral("count-%1").arg(QRandomGenerator::global()->generate());
        int n = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(AppPath + QStringLiteral("data/data.db"));
            if (db.open()) {
                QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM info"), db);
                if (q.next())
                    n = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return n;
    }
    // Removes every favourite through the store, so each test starts from an empty favourites table.
    void forgetFavourites()
    {
        W->openFavorites();
        const QStringList ids = W->favorites->listedIds();
        for (const QString& id : ids)
            W->favorites->remove(id);
        W->backFromFavorites();
    }
    // The line an empty list or tree shows, as drawn on it; empty when none shows.
    static QString noteText(const QAbstractItemView* view)
    {
        const auto* note = view->viewport()->findChild<QLabel*>(QStringLiteral("emptyListNote"));
        return note && note->isVisible() ? note->text() : QString();
    }
    QString emptyListText() const { return noteText(W->itemView); }
    QString emptyTreeText() const { return noteText(W->categoryView); }

    // The window, shown, once its first list is done; callers QVERIFY it, so a window that never lists
    // stops the test there.
    [[nodiscard]] bool Open()
    {
        W = std::make_unique<MainWindow>(AppPath, recordingHooks());
        W->show();
        QSignalSpy done(W.get(), &MainWindow::firstListingDone);
        return done.wait(20000);
    }

    // With the fault cleared, the next page lists its 40 rows: the failed request left nothing behind.
    void nextPageListsAfterTheFault()
    {
        Gateway.clearFaults();
        W->nextPageButton->click();
        QCOMPARE(W->itemList->RowCount(), 40);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", Home.path().toUtf8());
        QVERIFY2(Gateway.Start(), qPrintable(Gateway.Error()));
        AppPath = App.path() + u'/';
        QProcess cli;
        cli.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"),
                  {QStringLiteral("make-app-folder"), App.path(), QStringLiteral("--gateway"), QString::fromLatin1(Gateway.Host()),
                   QStringLiteral("--app-key"), QString::fromLatin1(GatewayProcess::AppKey()), QStringLiteral("--app-secret"),
                   QString::fromLatin1(GatewayProcess::AppSecret()), QStringLiteral("--caption"), QStringLiteral("演示标题"),
                   QStringLiteral("--keyword"), QStringLiteral("连衣裙")});
        QVERIFY(cli.waitForFinished(60000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    }

    // Stopped here, inside the suite, so that a sanitizer report of the gateway fails it.
    void cleanupTestCase() { Gateway.Stop(); }

    void init()
    {
        Messages.clear();
        Opened.clear();
        Gateway.clearFaults();
    }
    void cleanup() { W.reset(); }

    void startUp()
    {
        W = std::make_unique<MainWindow>(AppPath, recordingHooks());
        QCOMPARE(W->windowTitle(), QStringLiteral("演示标题"));
        QVERIFY(W->cashBackSortButton->isHidden());
        QVERIFY(W->backToShopButton->isHidden());
        QVERIFY(!W->pagePanel->isEnabled());
        QVERIFY(!W->loadingPanel->isHidden());
        QCOMPARE(W->pageBox->count(), 99);
        QCOMPARE(W->pageBox->currentText(), QStringLiteral("1"));
        QCOMPARE(W->cacheAction->isChecked(), false); // the first-run flag file reads false
        QCOMPARE(W->currentKeyword, QStringLiteral("连衣裙"));
        QCOMPARE(W->queryMode, -1);
        // No notification area under this platform: no tray icon, so the window is never hidden.
        QCOMPARE(W->trayIcon == nullptr, !QSystemTrayIcon::isSystemTrayAvailable());
        // Every skinned button has its three pictures.
        QVERIFY(!W->creditSortButton->statePicture(1).isNull());
        QVERIFY(!W->creditSortButton->statePicture(3).isNull());
        QVERIFY(W->searchButton->focusPolicy() == Qt::NoFocus);
    }

    void layout()
    {
        W = std::make_unique<MainWindow>(AppPath, recordingHooks());
        W->show();
        const int CW = W->clientArea->width(), CH = W->clientArea->height();
        QCOMPARE(W->searchButton->geometry(), QRect(576, 4, 106, 27));
        QCOMPARE(W->listPanel->geometry(), QRect(207, 108, CW - 209, CH - 132));
        QCOMPARE(W->listPanel->geometry().bottom() + 1, CH - 24);
        QCOMPARE(W->pagePanel->geometry(), QRect(CW - 224, CH - 23, 219, 24));
        QCOMPARE(CW - (W->pagePanel->x() + W->pagePanel->width()), 5);
        QCOMPARE(W->categoryPanel->geometry(), QRect(1, 67, 205, CH - 69));
        QCOMPARE(W->categoryView->geometry(), QRect(2, 64, 202, W->categoryPanel->height() - 65));
        QCOMPARE(W->backToShopButton->x(), W->sortBar->width() - 75);
        // The preview's anchor follows the window: 83 pixels right of the list's left edge.
        const int before = W->itemList->previewLeft();
        QCOMPARE(before, W->itemView->mapToGlobal(QPoint(0, 0)).x() + 83);
        W->move(W->pos() + QPoint(100, 0));
        QTRY_COMPARE(W->itemList->previewLeft(), before + 100);
    }

    void firstListing()
    {
        const int before = Requests();
        QVERIFY(Open());
        QCOMPARE(W->itemList->RowCount(), 40);
        QVERIFY(W->loadingPanel->isHidden());
        QVERIFY(W->categoryTree->Model().rowCount() >= 30);
        const auto log = Calls().mid(before);
        QCOMPARE(log.size() >= 2, true);
        QCOMPARE(log[0].value(QStringLiteral("params")).toObject().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(log[1].value(QStringLiteral("params")).toObject().value(QStringLiteral("method")).toString(), QStringLiteral("taobao.itemcats.get"));
        QVERIFY(!W->lastListUrl.isEmpty());
        QCOMPARE(W->queryMode, -1);
        QVERIFY(!W->pagePanel->isEnabled());
        // Thumbnails arrive in the cache and reach the rows.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(W->thumbnails->folder()).entryList({QStringLiteral("*.jpg")}).size() == 40, 20000);
        // A second show (back from the tray) does not list again.
        const int after = Requests();
        W->hide();
        W->show();
        QTest::qWait(1300);
        QCOMPARE(Requests(), after);
    }

    void searchAndPaging()
    {
        QVERIFY(Open());
        const int before = Requests();
        W->searchEdit->setText(QString());
        W->search();
        QCOMPARE(Requests(), before); // an empty box does nothing

        W->currentPage = 5;
        W->searchEdit->setText(QStringLiteral("  手 机\t"));
        QTest::keyClick(W->searchEdit, Qt::Key_Return);
        QCOMPARE(W->currentKeyword, QStringLiteral("手 机"));
        QCOMPARE(W->queryMode, 0);
        QCOMPARE(W->currentPage, 1);
        QCOMPARE(W->pageBox->currentText(), QStringLiteral("1"));
        QVERIFY(W->pagePanel->isEnabled());
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("手机"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        QCOMPARE(W->itemList->RowCount(), 40);

        int n = Requests();
        W->previousPageButton->click();
        QCOMPARE(Messages, QStringList{QStringLiteral("Tessaly淘宝购物平台|第一页")});
        QCOMPARE(Requests(), n);

        W->nextPageButton->click();
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QCOMPARE(W->pageBox->currentText(), QStringLiteral("2"));

        QAbstractItemView* pages = openPopup(W->pageBox);
        QVERIFY(pages);
        QTest::keyClick(pages, Qt::Key_End);
        QTest::keyClick(pages, Qt::Key_Return);
        QTRY_COMPARE(W->currentPage, 99);
        Messages.clear();
        n = Requests();
        W->nextPageButton->click();
        QCOMPARE(Messages, QStringList{QStringLiteral("Tessaly淘宝购物平台|最后一页")});
        QCOMPARE(Requests(), n);
    }

    // The page box lists the page the user picks from its list, by mouse or by keyboard; the box, the
    // page listed and the next page agree. Closing the list without a pick lists the page shown again.
    void pageBoxListsTheEntryChosen_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("mouse") << false;
        QTest::newRow("keyboard") << true;
    }
    void pageBoxListsTheEntryChosen()
    {
        QFETCH(bool, keyboard);
        QVERIFY(Open());
        W->searchEdit->setText(QStringLiteral("女装"));
        QTest::keyClick(W->searchEdit, Qt::Key_Return);
        QTest::mouseClick(W->nextPageButton, Qt::LeftButton);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));

        // Picks the entry `steps` rows below the one shown (above when negative).
        const auto pick = [&](int steps) {
            QAbstractItemView* view = nullptr;
            if (keyboard) {
                W->pageBox->setFocus();
                QTest::keyClick(W->pageBox, Qt::Key_F4);
                view = W->pageBox->view();
                QVERIFY(QTest::qWaitFor([view] { return view->isVisible(); }, 3000));
                for (int i = 0; i < std::abs(steps); ++i)
                    QTest::keyClick(view, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
                QTest::keyClick(view, Qt::Key_Return);
            } else {
                view = openPopup(W->pageBox);
                QVERIFY(view);
                clickEntry(view, W->pageBox->currentIndex() + steps);
            }
            QTRY_VERIFY(!view->isVisible());
        };
        const auto listed = [&](const QString& page) {
            QTRY_COMPARE(lastParams().value(QStringLiteral("page_no")).toString(), page);
            QCOMPARE(W->pageBox->currentText(), page);
            QCOMPARE(QString::number(W->currentPage), page);
            QCOMPARE(W->itemList->RowCount(), 40);
        };
        pick(3);
        listed(QStringLiteral("5"));
        pick(-2);
        listed(QStringLiteral("3"));
        QTest::mouseClick(W->nextPageButton, Qt::LeftButton);
        listed(QStringLiteral("4"));

        // Closed without a pick: Escape, or a click beside the list.
        const int n = Requests();
        QAbstractItemView* view = openPopup(W->pageBox);
        QVERIFY(view);
        if (keyboard)
            QTest::keyClick(view, Qt::Key_Escape);
        else
            Click(W->searchEdit, QPoint(5, 5));
        QTRY_VERIFY(!view->isVisible());
        QTRY_COMPARE(Requests(), n + 1);
        listed(QStringLiteral("4"));
    }

    // About eight entries beside the box, with a scroll bar, the page shown among them.
    void pageBoxDropsDownAShortList()
    {
        QVERIFY(Open());
        W->searchEdit->setText(QStringLiteral("女装"));
        QTest::keyClick(W->searchEdit, Qt::Key_Return);
        for (int i = 0; i < 4; ++i)
            QTest::mouseClick(W->nextPageButton, Qt::LeftButton);
        QAbstractItemView* view = openPopup(W->pageBox);
        QVERIFY(view);
        const int rowHeight = view->visualRect(view->model()->index(0, 0)).height();
        QVERIFY(rowHeight > 0);
        const int shown = view->viewport()->height() / rowHeight;
        QVERIFY2(shown >= 6 && shown <= 10, qPrintable(QStringLiteral("%1 entries shown").arg(shown)));
        QVERIFY(view->verticalScrollBar()->isVisible());
        const QRect popup = view->window()->geometry();
        const QRect box(W->pageBox->mapToGlobal(QPoint(0, 0)), W->pageBox->size());
        QVERIFY2(popup.top() >= box.bottom() - 2 || popup.bottom() <= box.top() + 2,
                 qPrintable(QStringLiteral("list at y %1-%2, box at y %3-%4")
                                .arg(popup.top()).arg(popup.bottom()).arg(box.top()).arg(box.bottom())));
        QCOMPARE(view->currentIndex().row(), 4);
        QVERIFY(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
        QTest::keyClick(view, Qt::Key_Escape);
    }

    // The entry under the pointer is marked, and its text stands out from the mark.
    void highlightedEntriesAreReadable_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("sort box") << QStringLiteral("sortBox");
        QTest::newRow("page box") << QStringLiteral("pageBox");
    }
    void highlightedEntriesAreReadable()
    {
        QFETCH(QString, box);
        QVERIFY(Open());
        W->searchEdit->setText(QStringLiteral("女装"));
        QTest::keyClick(W->searchEdit, Qt::Key_Return); // the page box is enabled by a search
        auto* combo = W->findChild<QComboBox*>(box);
        QVERIFY(combo);
        QAbstractItemView* view = openPopup(combo);
        QVERIFY(view);
        const QModelIndex pointed = view->model()->index(2, 0);
        PointAt(view->viewport(), view->visualRect(pointed).center());
        QTRY_COMPARE(view->currentIndex().row(), 2);
        const QImage shot = view->viewport()->grab().toImage();
        const QImage lit = shot.copy(view->visualRect(pointed));
        const QImage plain = shot.copy(view->visualRect(view->model()->index(3, 0)));
        const QColor mark = mostFrequentColour(lit);
        QVERIFY2(mark != mostFrequentColour(plain), "the pointed entry is not marked");
        const double contrast = Contrast(mark, farthestColour(lit, mark));
        QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("text on %1: contrast %2").arg(mark.name()).arg(contrast)));
        QTest::keyClick(view, Qt::Key_Escape);
    }

    void blankKeywordListsWithAnEmptyKeyword()
    {
        QVERIFY(Open());
        W->searchEdit->setText(QStringLiteral("   "));
        W->search();
        QCOMPARE(W->currentKeyword, QString());
        QVERIFY(W->lastListUrl.contains("&keyword=&"));
    }

    void homeAndCategoryState()
    {
        QVERIFY(Open());
        const QString cid = W->categoryTree->Record(W->categoryTree->Model().index(0, 0)).cid;
        W->listCategory(cid);
        W->nextPageButton->click();
        W->nextPageButton->click();
        QCOMPARE(lastParams().value(QStringLiteral("cid")).toString(), cid);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        const QByteArray page3 = W->lastListUrl;

        W->homeButton->click();
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        QCOMPARE(W->lastListUrl, page3); // home changes no state

        // The favourites view and the way back reload page 3 of the category.
        W->favoritesButton->click();
        QVERIFY(!W->backToShopButton->isHidden());
        QVERIFY(!W->pagePanel->isEnabled());
        W->backToShopButton->click();
        QVERIFY(W->backToShopButton->isHidden());
        QVERIFY(W->pagePanel->isEnabled());
        QCOMPARE(lastParams().value(QStringLiteral("cid")).toString(), cid);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        W->nextPageButton->click();
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("4"));
    }

    void backBeforeAnySearchReturnsToTheFirstList()
    {
        QVERIFY(Open());
        const QByteArray first = W->lastListUrl;
        W->favoritesButton->click();
        W->backToShopButton->click();
        QCOMPARE(W->itemList->RowCount(), 40);
        // Paging now goes on with the home keyword's list.
        W->nextPageButton->click();
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QVERIFY(W->lastListUrl != first);
    }

    void favouritesView()
    {
        QVERIFY(Open());
        const QString id = W->itemList->idAtRow(0);
        W->favorites->add(*W->items->itemById(id));
        QCOMPARE(Messages, QStringList{QStringLiteral("提示|收藏商品成功！")});
        W->favoritesButton->click();
        W->favoritesButton->click(); // twice: nothing is listed twice
        QCOMPARE(W->itemList->RowCount(), 1);
        QCOMPARE(W->itemList->idAtRow(0), id);
        QCOMPARE(W->favorites->listedIds(), QStringList{id});
        W->favorites->remove(id);
        W->favoritesButton->click();
        QCOMPARE(W->itemList->RowCount(), 0);
    }

    void failedFavouritesListingStillShowsTheView()
    {
        QVERIFY(Open());
        QFile::rename(AppPath + QStringLiteral("data/data.db"), AppPath + QStringLiteral("data/data.db.away"));
        W.reset();
        W = std::make_unique<MainWindow>(AppPath, recordingHooks());
        QVERIFY_THROWS_EXCEPTION(TessalyError, W->openFavorites());
        QVERIFY(!W->backToShopButton->isHidden());
        QVERIFY(!W->pagePanel->isEnabled());
        W.reset();
        QFile::remove(AppPath + QStringLiteral("data/data.db"));
        QVERIFY(QFile::rename(AppPath + QStringLiteral("data/data.db.away"), AppPath + QStringLiteral("data/data.db")));
    }

    void commandsOpenTheirAddresses()
    {
        QVERIFY(Open());
        const QString host = QStringLiteral("http://") + QString::fromLatin1(Gateway.Host());
        W->womenswearButton->click();
        W->helpButton->click();
        W->selectionsButton->click();
        W->currentKeyword = QStringLiteral("a b");
        W->similarItems();
        W->currentKeyword = QStringLiteral("连衣裙");
        W->similarItems();
        QCOMPARE(Opened, (QList<QUrl>{QUrl(host + QStringLiteral("/channel/nvzhuang")),
                                      QUrl(host + QStringLiteral("/help/news.asp?/1316.html")),
                                      QUrl(host + QStringLiteral("/help/news.asp?/1308.html")),
                                      QUrl(host + QStringLiteral("/similar?q=%61%20%62")),
                                      QUrl(host + QStringLiteral("/similar?q=%C1%AC%D2%C2%C8%B9"))}));
        Opened.clear();
        W->selectedItem.shopClickUrl = QStringLiteral("file:///etc/passwd");
        W->goToShop();
        W->selectedItem.shopClickUrl = QStringLiteral("javascript:alert(1)");
        W->goToShop();
        QVERIFY(Opened.isEmpty());
        W->selectedItem.shopClickUrl = host + QStringLiteral("/shop/x");
        W->goToShop();
        QCOMPARE(Opened.size(), 1);
    }

    void rightPressCopiesTheRowAndOpensThePopup()
    {
        QVERIFY(Open());
        W->itemView->doItemsLayout();
        const QRect row0 = W->itemView->visualRect(W->itemList->Model().index(0, 0));
        QVERIFY(!row0.isEmpty());
        QTimer::singleShot(300, W->itemMenu, &QMenu::close);
        W->itemListPressed(Qt::RightButton, row0.center());
        QCOMPARE(W->selectedItem.id, W->itemList->idAtRow(0));
        QVERIFY(W->similarItemsAction->isVisible());
        // Empty space keeps the last item and still opens the popup; without a keyword only the shop entry shows.
        W->currentKeyword.clear();
        W->itemMenu->close();
        W->itemListPressed(Qt::RightButton, QPoint(5, 40 * 84 + 500));
        QCOMPARE(W->selectedItem.id, W->itemList->idAtRow(0));
        QVERIFY(W->itemMenu->isVisible());
        QVERIFY(!W->similarItemsAction->isVisible());
        QVERIFY(!W->similarItemsSeparator->isVisible());
        W->itemMenu->close();
        // A left press leaves it alone.
        const QString before = W->selectedItem.id;
        W->itemListPressed(Qt::LeftButton, W->itemView->visualRect(W->itemList->Model().index(1, 0)).center());
        QCOMPARE(W->selectedItem.id, before);
    }

    void categoryPresses()
    {
        QVERIFY(Open());
        const QModelIndex top = W->categoryTree->Model().index(0, 0);
        const QString cid = W->categoryTree->Record(top).cid;
        int n = Requests();
        W->categoryPressed(top, Qt::RightButton, false);
        QCOMPARE(lastParams().value(QStringLiteral("parent_cid")).toString(), cid);
        QVERIFY(W->categoryTree->Model().rowCount(top) > 0);
        QVERIFY(W->categoryView->isExpanded(top));
        QVERIFY(W->categoryTree->Record(top).loaded);
        n = Requests();
        W->categoryPressed(top, Qt::LeftButton, false); // collapses, fetches nothing
        QCOMPARE(Requests(), n);
        QVERIFY(!W->categoryView->isExpanded(top));
        // A double-click: the first press toggles, the second lists and leaves the node open.
        const QModelIndex child = W->categoryTree->Model().index(0, 0, top);
        W->categoryPressed(top, Qt::LeftButton, false);
        W->categoryPressed(child, Qt::LeftButton, false);
        W->categoryPressed(child, Qt::LeftButton, true);
        QCOMPARE(lastParams().value(QStringLiteral("cid")).toString(), W->categoryTree->Record(child).cid);
        QCOMPARE(W->queryMode, 1);
        QVERIFY(W->categoryView->isExpanded(child) || W->categoryTree->Model().rowCount(child) == 0);
        QVERIFY(W->pagePanel->isEnabled());
    }

    void sortButtonsShareOneDirection()
    {
        QVERIFY(Open());
        auto volumes = [&] {
            QList<int> v;
            for (int r = 0; r < W->itemList->RowCount(); ++r)
                v << W->items->itemById(W->itemList->idAtRow(r))->volume;
            return v;
        };
        W->salesSortButton->click(); // first press: high to low
        QList<int> v = volumes();
        QVERIFY(std::is_sorted(v.rbegin(), v.rend()));
        W->priceSortButton->click(); // the next press of any button: low to high
        W->salesSortButton->click();  // and again high to low
        v = volumes();
        QVERIFY(std::is_sorted(v.rbegin(), v.rend()));
        QCOMPARE(W->sortTag, 1);
    }

    void sortBoxReordersWithoutARequest()
    {
        QVERIFY(Open());
        QStringList answer;
        for (int r = 0; r < W->itemList->RowCount(); ++r)
            answer << W->itemList->idAtRow(r);
        const int n = Requests();
        W->sortBoxChosen(1);
        QList<qint32> prices;
        for (int r = 0; r < W->itemList->RowCount(); ++r)
            prices << ItemList::WholePrice(W->items->itemById(W->itemList->idAtRow(r))->price);
        QVERIFY(std::is_sorted(prices.begin(), prices.end()));
        W->sortBoxChosen(0);
        QStringList back;
        for (int r = 0; r < W->itemList->RowCount(); ++r)
            back << W->itemList->idAtRow(r);
        QCOMPARE(back, answer);
        QCOMPARE(Requests(), n);
    }

    void faultsLeaveTheWindowWorking_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("HTTP 500") << QByteArray("500");
        QTest::newRow("reset") << QByteArray("reset");
        QTest::newRow("truncated") << QByteArray("truncate");
        QTest::newRow("oversized") << QByteArray("oversize");
    }
    void faultsLeaveTheWindowWorking()
    {
        QFETCH(QByteArray, kind);
        QVERIFY(Open());
        // libcurl tries a request again once when a kept-alive connection dies under it.
        QVERIFY(Gateway.addFault(kind, "/router/rest", 2));
        W->searchEdit->setText(QStringLiteral("女装"));
        W->search();
        QCOMPARE(W->itemList->RowCount(), 0); // nothing read, nothing shown, no message
        QVERIFY(Messages.isEmpty());
        nextPageListsAfterTheFault();
    }

    void errorAnswerListsNothing()
    {
        QVERIFY(Open());
        W->loadItems(W->lastListUrl.replace("&sign=", "&sign=0")); // the platform answers code 25
        QCOMPARE(W->itemList->RowCount(), 0);
        QCOMPARE(Calls().last().value(QStringLiteral("error_code")).toInt(), 25);
    }

    // The platform takes the list request and never answers (the gateway holds it for minutes):
    // the loader's total time-out ends it, and the window goes on as after the other faults.
    void hangEndsAtTheTotalTimeOut()
    {
        // A time-out short enough for a test, in this window's site settings only.
        const auto restore = editSite([](SiteSettings& site) { site.totalTimeoutMs = 1500; });
        QVERIFY(Open());
        QCOMPARE(W->itemList->RowCount(), 40);

        QVERIFY(Gateway.addFault("hang", "/router/rest", 1));
        W->searchEdit->setText(QStringLiteral("女装"));
        QElapsedTimer clock;
        clock.start();
        W->search();
        // Only the time-out can have ended the request this soon; the bound is far from tight.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QStringLiteral("back after %1 ms").arg(clock.elapsed())));
        QCOMPARE(Calls().last().value(QStringLiteral("fault")).toString(), QStringLiteral("hang"));
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("女装"));
        QCOMPARE(W->itemList->RowCount(), 0);
        QVERIFY(Messages.isEmpty());

        nextPageListsAfterTheFault();
        QVERIFY(Calls().last().value(QStringLiteral("fault")).isUndefined());
    }

    // Every picture of the list arrives as PNG bytes labelled image/jpeg: none is stored and nothing
    // half-written stays in temp/, the rows paint the stand-by picture, and the same list without
    // the fault fills the cache.
    void picturesThatAreNotJpegAreNotCached()
    {
        QDir(AppPath + QStringLiteral("temp")).removeRecursively();
        QVERIFY(Gateway.addFault("notjpeg", "/pic/"));
        const qsizetype logged = Gateway.logLines().size();
        QVERIFY(Open());
        QCOMPARE(W->itemList->RowCount(), 40);
        const QDir temp(W->thumbnails->folder());
        const auto files = [&temp] { return temp.entryList(QDir::Files | QDir::Hidden | QDir::System); };
        // The list's worker has ended once it has left the registry.
        QTRY_COMPARE_WITH_TIMEOUT(W->thumbnails->runningFetchers(), std::size_t(0), 20000);
        int served = 0;
        for (const QJsonObject& l : Gateway.logLines().mid(logged)) {
            if (!l.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/pic/")))
                continue;
            ++served;
            QCOMPARE(l.value(QStringLiteral("fault")).toString(), QStringLiteral("notjpeg"));
        }
        QCOMPARE(served, 40);
        QCOMPARE(files(), QStringList());

        QImage placeholder;
        QVERIFY(W->skin->archive().loadJpeg(QStringLiteral("loadimg"), placeholder));
        placeholder = placeholder.convertToFormat(QImage::Format_RGB32);
        const QImage shot = renderItemList();
        const QList<int> rows = wholeRowsOnScreen();
        QVERIFY(!rows.isEmpty());
        for (const int row : rows) {
            QCOMPARE(shot.copy(QRect(QPoint(1, 1) + rowTopLeft(row), QSize(80, 80))), placeholder);
            QVERIFY(!W->itemList->Model().data(W->itemList->Model().index(row), ItemModel::ThumbLoadedRole).toBool());
        }

        Gateway.clearFaults();
        W->loadItems(W->lastListUrl);
        QCOMPARE(W->itemList->RowCount(), 40);
        QTRY_COMPARE_WITH_TIMEOUT(W->thumbnails->runningFetchers(), std::size_t(0), 20000);
        QStringList cached;
        for (int row = 0; row < W->itemList->RowCount(); ++row)
            cached << W->itemList->idAtRow(row) + QStringLiteral(".jpg");
        cached.sort();
        QCOMPARE(files(), cached);
        QCoreApplication::processEvents(); // the queued "thumbnail ready" calls repaint the rows
        const QImage after = renderItemList();
        for (const int row : rows)
            QVERIFY(after.copy(QRect(QPoint(1, 1) + rowTopLeft(row), QSize(80, 80))) != placeholder);
    }

    void cacheSwitchAndExit()
    {
        QVERIFY(Open());
        QTRY_VERIFY_WITH_TIMEOUT(QDir(W->thumbnails->folder()).entryList({QStringLiteral("*.jpg")}).size() == 40, 20000);
        W->cacheAction->trigger();
        QCOMPARE(W->settings->cacheEnabled(), true);
        W.reset();
        QFile f(AppPath + QStringLiteral("config.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("deltmp=1"));
        QVERIFY(QDir(AppPath + QStringLiteral("temp")).entryList({QStringLiteral("*.jpg")}).size() >= 40);
        // The next run shows the cached thumbnails without asking for a single picture.
        const int n = static_cast<int>(Gateway.logLines().size());
        QVERIFY(Open());
        QTest::qWait(500);
        for (const QJsonObject& l : Gateway.logLines().mid(n))
            QVERIFY(!l.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/pic/")));
        W->cacheAction->trigger();
        W.reset();
        QVERIFY(!QFileInfo::exists(AppPath + QStringLiteral("temp")));
    }

    // Every list a user starts shows its first row at the top, wherever the list before was scrolled to.
    void newListsStartAtTheTop_data()
    {
        QTest::addColumn<QString>("action");
        for (const char* action : {"next page", "category double-click", "search", "page box", "home", "favourites", "back"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }
    void newListsStartAtTheTop()
    {
        QFETCH(QString, action);
        QVERIFY(Open());
        forgetFavourites();
        for (int row = 0; row < 12; ++row)
            W->favorites->add(*W->items->itemById(W->itemList->idAtRow(row)));
        W->searchEdit->setText(QStringLiteral("女装"));
        QTest::keyClick(W->searchEdit, Qt::Key_Return);
        if (action == u"back")
            QTest::mouseClick(W->favoritesButton, Qt::LeftButton);
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        wheelItemList(30);
        QVERIFY(W->itemView->verticalScrollBar()->value() > 0);

        if (action == u"next page") {
            QTest::mouseClick(W->nextPageButton, Qt::LeftButton);
        } else if (action == u"category double-click") {
            const QModelIndex top = W->categoryTree->Model().index(0, 0);
            DoubleClick(W->categoryView->viewport(), W->categoryView->visualRect(top).center());
        } else if (action == u"search") {
            W->searchEdit->setText(QStringLiteral("手机"));
            QTest::keyClick(W->searchEdit, Qt::Key_Return);
        } else if (action == u"page box") {
            QAbstractItemView* view = openPopup(W->pageBox);
            QVERIFY(view);
            clickEntry(view, 2);
        } else if (action == u"home") {
            QTest::mouseClick(W->homeButton, Qt::LeftButton);
        } else if (action == u"favourites") {
            QTest::mouseClick(W->favoritesButton, Qt::LeftButton);
        } else if (action == u"back") {
            QTest::mouseClick(W->backToShopButton, Qt::LeftButton);
        }
        QTRY_VERIFY(W->itemList->RowCount() >= 12);
        QCoreApplication::processEvents();
        QCOMPARE(W->itemView->verticalScrollBar()->value(), 0);
        QCOMPARE(rowTopLeft(0).y(), 0);
        forgetFavourites();
    }

    // The sort box names the order the rows are in: the platform's for a new list, the sort buttons'
    // where one of its entries names it.
    void sortBoxNamesTheOrderShown()
    {
        QVERIFY(Open());
        QCOMPARE(W->sortBox->itemText(4), QStringLiteral("销量从高到低"));
        const auto sortedBy = [&](quint8 column, bool ascending) {
            QList<qint32> keys;
            for (int r = 0; r < W->itemList->RowCount(); ++r)
                keys << ItemList::SortKey(*W->items->itemById(W->itemList->idAtRow(r)), column);
            return ascending ? std::is_sorted(keys.begin(), keys.end()) : std::is_sorted(keys.rbegin(), keys.rend());
        };
        QAbstractItemView* view = openPopup(W->sortBox);
        QVERIFY(view);
        clickEntry(view, 1);
        QCOMPARE(W->sortBox->currentText(), QStringLiteral("价格从低到高"));
        QVERIFY(sortedBy(1, true));

        W->searchEdit->setText(QStringLiteral("女装"));
        QTest::keyClick(W->searchEdit, Qt::Key_Return);
        QCOMPARE(W->sortBox->currentText(), QStringLiteral("默认排序"));

        struct Press {
            PictureButton* button;
            quint8 column;
            bool ascending;
            QString named;
        };
        // The buttons share one direction: high to low first, then alternately.
        const QList<Press> presses{{W->priceSortButton, 1, false, QStringLiteral("价格从高到低")},
                                   {W->priceSortButton, 1, true, QStringLiteral("价格从低到高")},
                                   {W->salesSortButton, 2, false, QStringLiteral("销量从高到低")},
                                   {W->creditSortButton, 0, true, QString()}, // no entry names credit, low to high
                                   {W->creditSortButton, 0, false, QStringLiteral("信用从高到低")}};
        for (const Press& p : presses) {
            QTest::mouseClick(p.button, Qt::LeftButton);
            QVERIFY(sortedBy(p.column, p.ascending));
            QCOMPARE(W->sortBox->currentText(), p.named);
        }
        QTest::mouseClick(W->nextPageButton, Qt::LeftButton);
        QCOMPARE(W->sortBox->currentText(), QStringLiteral("默认排序"));
    }

    // A double-click on a row's button acts once; its second press still selects where a press outside
    // the buttons would.
    void doubleClickOnARowActsOnce_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::newRow("open") << QStringLiteral("open");
        QTest::newRow("add to favourites") << QStringLiteral("add");
        QTest::newRow("remove from favourites") << QStringLiteral("remove");
        QTest::newRow("row text") << QStringLiteral("text");
    }
    void doubleClickOnARowActsOnce()
    {
        QFETCH(QString, zone);
        QVERIFY(Open());
        forgetFavourites();
        if (zone == u"remove") {
            for (int row = 0; row < 3; ++row)
                W->favorites->add(*W->items->itemById(W->itemList->idAtRow(row)));
            QTest::mouseClick(W->favoritesButton, Qt::LeftButton);
            QCOMPARE(W->itemList->RowCount(), 3);
        }
        QCoreApplication::processEvents();
        Messages.clear();
        Opened.clear();
        const int stored = storedFavourites();
        const int rows = W->itemList->RowCount();
        const QString first = W->itemList->idAtRow(0), second = W->itemList->idAtRow(1);
        const Zone where = zone == u"open" ? Zone::Open : zone == u"text" ? Zone::Text : Zone::Favourite;
        DoubleClick(W->itemView->viewport(), rowPoint(0, where));
        QCoreApplication::processEvents();

        QCOMPARE(Opened.size(), zone == u"open" ? 1 : 0);
        QCOMPARE(storedFavourites(), stored + (zone == u"add" ? 1 : zone == u"remove" ? -1 : 0));
        QCOMPARE(Messages, zone == u"add" ? QStringList{QStringLiteral("提示|收藏商品成功！")} : QStringList());
        QCOMPARE(W->itemList->RowCount(), rows - (zone == u"remove" ? 1 : 0));
        QCOMPARE(W->itemList->idAtRow(0), zone == u"remove" ? second : first);
        QCOMPARE(selectedIds(), zone == u"text" ? QStringList{first} : QStringList());
        forgetFavourites();
    }

    // A removal leaves the selection as it was, less the row removed.
    void removingAFavouriteSelectsNoOtherRow_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("removed");
        QTest::newRow("the selected row") << 0 << 0;
        QTest::newRow("a row above the selected one") << 2 << 0;
        QTest::newRow("a row below the selected one") << 1 << 3;
    }
    void removingAFavouriteSelectsNoOtherRow()
    {
        QFETCH(int, selected);
        QFETCH(int, removed);
        QVERIFY(Open());
        forgetFavourites();
        for (int row = 0; row < 4; ++row)
            W->favorites->add(*W->items->itemById(W->itemList->idAtRow(row)));
        QTest::mouseClick(W->favoritesButton, Qt::LeftButton);
        QCOMPARE(W->itemList->RowCount(), 4);
        QCoreApplication::processEvents();
        const QString selectedId = W->itemList->idAtRow(selected);
        Click(W->itemView->viewport(), rowPoint(selected, Zone::Text));
        QCOMPARE(selectedIds(), QStringList{selectedId});
        Click(W->itemView->viewport(), rowPoint(removed, Zone::Favourite));
        QCOMPARE(W->itemList->RowCount(), 3);
        QCOMPARE(selectedIds(), selected == removed ? QStringList() : QStringList{selectedId});
        forgetFavourites();
    }

    // The preview window shows over a thumbnail and goes with the pointer, the window or its activation.
    void previewHidesWithTheWindow_data()
    {
        QTest::addColumn<QString>("how");
        for (const char* how : {"pointer leaves the list", "window hidden", "window minimised", "another window active"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void previewHidesWithTheWindow()
    {
        QFETCH(QString, how);
        QVERIFY(Open());
        W->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(W.get()));
        PointAt(W->itemView->viewport(), rowPoint(0, Zone::Text));
        PointAt(W->itemView->viewport(), rowPoint(0, Zone::Thumbnail));
        QTRY_VERIFY(W->preview->isVisible());

        QWidget other;
        if (how == u"pointer leaves the list") {
            PointAt(W->searchEdit, QPoint(5, 5));
        } else if (how == u"window hidden") {
            W->hide();
        } else if (how == u"window minimised") {
            W->showMinimized();
        } else {
            other.setGeometry(0, 0, 100, 100);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }
        QTRY_VERIFY(!W->preview->isVisible());
    }

    // An empty list says why in one line: no answer, the platform's refusal, or nothing found; a list
    // with rows says nothing.
    void emptyListSaysWhy()
    {
        QVERIFY(Open());
        QCOMPARE(emptyListText(), QString());
        QCOMPARE(emptyTreeText(), QString());
        W->searchEdit->setText(QStringLiteral("没有这样的商品"));
        QTest::keyClick(W->searchEdit, Qt::Key_Return);
        QCOMPARE(W->itemList->RowCount(), 0);
        QVERIFY2(emptyListText().contains(QStringLiteral("没有找到")), qPrintable(emptyListText()));

        QVERIFY(Gateway.addFault("500", "/router/rest", 1));
        W->searchEdit->setText(QStringLiteral("女装"));
        QTest::keyClick(W->searchEdit, Qt::Key_Return);
        QCOMPARE(W->itemList->RowCount(), 0);
        QVERIFY2(emptyListText().contains(QStringLiteral("服务器")), qPrintable(emptyListText()));
        QVERIFY(emptyListText().contains(QStringLiteral("下一页")));
        QVERIFY(Messages.isEmpty());

        QTest::mouseClick(W->nextPageButton, Qt::LeftButton);
        QCOMPARE(W->itemList->RowCount(), 40);
        QCOMPARE(emptyListText(), QString());
    }

    // The same for the first list and the category tree when the platform is out of reach or refuses.
    void emptyStartSaysWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::newRow("connection refused") << QStringLiteral("refused") << QStringLiteral("无法连接");
        QTest::newRow("platform error answer") << QStringLiteral("clock") << QStringLiteral("Invalid timestamp");
    }
    void emptyStartSaysWhy()
    {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        const int closedPort = ClosedPort();
        QVERIFY(closedPort > 0);
        const auto restore = editSite([&](SiteSettings& site) {
            if (fault == u"refused")
                site.GatewayHost = QStringLiteral("127.0.0.1:%1").arg(closedPort);
            else
                site.platformUtcOffsetSeconds -= 12 * 3600; // the platform refuses a clock this far off
        });
        QVERIFY(Open());
        QCOMPARE(W->itemList->RowCount(), 0);
        QVERIFY2(emptyListText().contains(said), qPrintable(emptyListText()));
        QVERIFY2(emptyTreeText().contains(said), qPrintable(emptyTreeText()));
        QVERIFY(Messages.isEmpty());
    }

    void startUpFailures_data()
    {
        QTest::addColumn<QString>("remove");
        QTest::newRow("no site settings") << QStringLiteral("data/site.ini");
        QTest::newRow("no archive") << QStringLiteral("data/skin.isn");
    }
    void startUpFailures()
    {
        QFETCH(QString, remove);
        QVERIFY(QFile::rename(AppPath + remove, AppPath + remove + QStringLiteral(".away")));
        QString error;
        try {
            MainWindow w(AppPath, recordingHooks());
        } catch (const TessalyError& e) {
            error = e.message();
        }
        QVERIFY(QFile::rename(AppPath + remove + QStringLiteral(".away"), AppPath + remove));
        QVERIFY(error.contains(remove.section(u'/', -1)));
    }
};

int main(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    applySkinStyle(app); // the drop-downs and lists as the program dresses them
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
