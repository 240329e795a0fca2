// The main window under the offscreen platform, against the local platform: start-up, the query
// controller, the commands and the layout. Message boxes and opened addresses are recorded.
#include "api/uitemquery.h"
#include "app/ufrmmain.h"
#include "app/upagebox.h"
#include "app/uguard.h"
#include "store/uerrors.h"
#include "ugatewayprocess.h"
#include "views/uItemTree.h"
#include "views/uPicButton.h"
#include "views/uleftTree.h"

#include <QComboBox>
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

class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir Home;
    TGatewayProcess Gateway;
    QTemporaryDir App;
    QString AppPath;
    QStringList Messages;
    QList<QUrl> Opened;
    std::unique_ptr<Tfrm_main> W;

    TMainHooks Hooks()
    {
        TMainHooks h;
        h.Message = [this](const QString& caption, const QString& text) { Messages << caption + u'|' + text; };
        h.OpenUrl = [this](const QUrl& url) { Opened << url; };
        return h;
    }

    // Platform calls only: thumbnails arrive in the log at any time.
    QList<QJsonObject> Calls() const
    {
        QList<QJsonObject> calls;
        for (const QJsonObject& l : Gateway.LogLines())
            if (l.value(QStringLiteral("path")).toString() == u"/router/rest")
                calls << l;
        return calls;
    }
    int Requests() const { return static_cast<int>(Calls().size()); }
    QJsonObject LastParams() const { return Calls().last().value(QStringLiteral("params")).toObject(); }

    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }

    // The item list as it paints now.
    QImage RenderItemList() const
    {
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        QImage image(W->itemTree->viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        W->itemTree->viewport()->render(&image);
        return image;
    }
    QPoint RowTopLeft(int row) const { return W->itemTree->visualRect(W->ItemList->Model().index(row)).topLeft(); }
    // The rows the list's viewport shows whole.
    QList<int> WholeRowsOnScreen() const
    {
        QList<int> rows;
        for (int row = 0; row < W->ItemList->RowCount(); ++row)
            if (W->itemTree->viewport()->rect().contains(W->itemTree->visualRect(W->ItemList->Model().index(row))))
                rows << row;
        return rows;
    }

    // The window, shown, once its first list is done; callers QVERIFY it, so a window that never lists
    // stops the test there.
    [[nodiscard]] bool Open()
    {
        W = std::make_unique<Tfrm_main>(AppPath, Hooks());
        W->show();
        QSignalSpy done(W.get(), &Tfrm_main::FirstListingDone);
        return done.wait(20000);
    }

    // With the fault cleared, the next page lists its 40 rows: the failed request left nothing behind.
    void NextPageListsAfterTheFault()
    {
        Gateway.ClearFaults();
        W->b_Pnext->click();
        QCOMPARE(W->ItemList->RowCount(), 40);
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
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
                   QStringLiteral("--app-key"), QString::fromLatin1(TGatewayProcess::AppKey()), QStringLiteral("--app-secret"),
                   QString::fromLatin1(TGatewayProcess::AppSecret()), QStringLiteral("--caption"), QStringLiteral("演示标题"),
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
        Gateway.ClearFaults();
    }
    void cleanup() { W.reset(); }

    void startUp()
    {
        W = std::make_unique<Tfrm_main>(AppPath, Hooks());
        QCOMPARE(W->windowTitle(), QStringLiteral("演示标题"));
        QVERIFY(W->b_fan->isHidden());
        QVERIFY(W->b_fshop->isHidden());
        QVERIFY(!W->pnl_PageControls->isEnabled());
        QVERIFY(!W->pnl_load->isHidden());
        QCOMPARE(W->cbox_pagecount->count(), 99);
        QCOMPARE(W->cbox_pagecount->currentText(), QStringLiteral("1"));
        QCOMPARE(W->N4->isChecked(), false); // the first-run flag file reads false
        QCOMPARE(W->CurrentKeyword, QStringLiteral("连衣裙"));
        QCOMPARE(W->QueryMode, -1);
        // No notification area under this platform: no tray icon, so the window is never hidden.
        QCOMPARE(W->TrayIcon == nullptr, !QSystemTrayIcon::isSystemTrayAvailable());
        // Every skinned button has its three pictures.
        QVERIFY(!W->b_xin->StatePicture(1).isNull());
        QVERIFY(!W->b_xin->StatePicture(3).isNull());
        QVERIFY(W->b_Srech->focusPolicy() == Qt::NoFocus);
    }

    void layout()
    {
        W = std::make_unique<Tfrm_main>(AppPath, Hooks());
        W->show();
        const int CW = W->Client->width(), CH = W->Client->height();
        QCOMPARE(W->b_Srech->geometry(), QRect(576, 4, 106, 27));
        QCOMPARE(W->pnl_bottom->geometry(), QRect(207, 108, CW - 209, CH - 132));
        QCOMPARE(W->pnl_bottom->geometry().bottom() + 1, CH - 24);
        QCOMPARE(W->pnl_PageControls->geometry(), QRect(CW - 224, CH - 23, 219, 24));
        QCOMPARE(CW - (W->pnl_PageControls->x() + W->pnl_PageControls->width()), 5);
        QCOMPARE(W->pnl_left->geometry(), QRect(1, 67, 205, CH - 69));
        QCOMPARE(W->vlefttree->geometry(), QRect(2, 64, 202, W->pnl_left->height() - 65));
        QCOMPARE(W->b_fshop->x(), W->pnl_Ttop->width() - 75);
        // The preview's anchor follows the window: 83 pixels right of the list's left edge.
        const int before = W->Store->PreviewLeft;
        QCOMPARE(before, W->itemTree->mapToGlobal(QPoint(0, 0)).x() + 83);
        W->move(W->pos() + QPoint(100, 0));
        QTRY_COMPARE(W->Store->PreviewLeft, before + 100);
    }

    void firstListing()
    {
        const int before = Requests();
        QVERIFY(Open());
        QCOMPARE(W->ItemList->RowCount(), 40);
        QVERIFY(W->pnl_load->isHidden());
        QVERIFY(W->CategoryTree->Model().rowCount() >= 30);
        const auto log = Calls().mid(before);
        QCOMPARE(log.size() >= 2, true);
        QCOMPARE(log[0].value(QStringLiteral("params")).toObject().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(log[1].value(QStringLiteral("params")).toObject().value(QStringLiteral("method")).toString(), QStringLiteral("taobao.itemcats.get"));
        QVERIFY(!W->LastListUrl.isEmpty());
        QCOMPARE(W->QueryMode, -1);
        QVERIFY(!W->pnl_PageControls->isEnabled());
        // Thumbnails arrive in the cache and reach the rows.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(W->Store->TempPath).entryList({QStringLiteral("*.jpg")}).size() == 40, 20000);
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
        W->E_Serch->setText(QString());
        W->Search();
        QCOMPARE(Requests(), before); // an empty box does nothing

        W->CurrentPage = 5;
        W->E_Serch->setText(QStringLiteral("  手 机\t"));
        QTest::keyClick(W->E_Serch, Qt::Key_Return);
        QCOMPARE(W->CurrentKeyword, QStringLiteral("手 机"));
        QCOMPARE(W->QueryMode, 0);
        QCOMPARE(W->CurrentPage, 1);
        QCOMPARE(W->cbox_pagecount->currentText(), QStringLiteral("1"));
        QVERIFY(W->pnl_PageControls->isEnabled());
        QCOMPARE(LastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("手机"));
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        QCOMPARE(W->ItemList->RowCount(), 40);

        int n = Requests();
        W->B_PFrist->click();
        QCOMPARE(Messages, QStringList{QStringLiteral("Tessaly淘宝购物平台|第一页")});
        QCOMPARE(Requests(), n);

        W->b_Pnext->click();
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QCOMPARE(W->cbox_pagecount->currentText(), QStringLiteral("2"));

        W->cbox_pagecount->showPopup();
        W->cbox_pagecount->setCurrentIndex(98);
        W->cbox_pagecount->hidePopup(); // the list closes: that page is listed
        QCOMPARE(W->CurrentPage, 99);
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("99"));
        Messages.clear();
        W->b_Pnext->click();
        QCOMPARE(Messages, QStringList{QStringLiteral("Tessaly淘宝购物平台|最后一页")});
        // Closing the list without a new choice reloads the page shown.
        n = Requests();
        W->cbox_pagecount->showPopup();
        W->cbox_pagecount->hidePopup();
        QTRY_VERIFY(Requests() > n);
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("99"));
    }

    void blankKeywordListsWithAnEmptyKeyword()
    {
        QVERIFY(Open());
        W->E_Serch->setText(QStringLiteral("   "));
        W->Search();
        QCOMPARE(W->CurrentKeyword, QString());
        QVERIFY(W->LastListUrl.contains("&keyword=&"));
    }

    void homeAndCategoryState()
    {
        QVERIFY(Open());
        const QString cid = W->CategoryTree->Record(W->CategoryTree->Model().index(0, 0)).cid;
        W->ListCategory(cid);
        W->b_Pnext->click();
        W->b_Pnext->click();
        QCOMPARE(LastParams().value(QStringLiteral("cid")).toString(), cid);
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        const QByteArray page3 = W->LastListUrl;

        W->xb_pagehome->click();
        QCOMPARE(LastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        QCOMPARE(W->LastListUrl, page3); // home changes no state

        // The favourites view and the way back reload page 3 of the category.
        W->b_sc->click();
        QVERIFY(!W->b_fshop->isHidden());
        QVERIFY(!W->pnl_PageControls->isEnabled());
        W->b_fshop->click();
        QVERIFY(W->b_fshop->isHidden());
        QVERIFY(W->pnl_PageControls->isEnabled());
        QCOMPARE(LastParams().value(QStringLiteral("cid")).toString(), cid);
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        W->b_Pnext->click();
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("4"));
    }

    void backBeforeAnySearchReturnsToTheFirstList()
    {
        QVERIFY(Open());
        const QByteArray first = W->LastListUrl;
        W->b_sc->click();
        W->b_fshop->click();
        QCOMPARE(W->ItemList->RowCount(), 40);
        // Paging now goes on with the home keyword's list.
        W->b_Pnext->click();
        QCOMPARE(LastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(LastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QVERIFY(W->LastListUrl != first);
    }

    void favouritesView()
    {
        QVERIFY(Open());
        const QString id = W->ItemList->IdAtRow(0);
        W->Store->AddFavorite(id);
        QCOMPARE(Messages, QStringList{QStringLiteral("提示|收藏商品成功！")});
        W->b_sc->click();
        W->b_sc->click(); // twice: nothing is listed twice
        QCOMPARE(W->ItemList->RowCount(), 1);
        QCOMPARE(W->ItemList->IdAtRow(0), id);
        QCOMPARE(W->Store->FavoriteIds, QStringList{id});
        W->Store->DeleteFavorite(id);
        W->b_sc->click();
        QCOMPARE(W->ItemList->RowCount(), 0);
    }

    void failedFavouritesListingStillShowsTheView()
    {
        QVERIFY(Open());
        QFile::rename(AppPath + QStringLiteral("data/data.db"), AppPath + QStringLiteral("data/data.db.away"));
        W.reset();
        W = std::make_unique<Tfrm_main>(AppPath, Hooks());
        QVERIFY_THROWS_EXCEPTION(TessalyError, W->OpenFavorites());
        QVERIFY(!W->b_fshop->isHidden());
        QVERIFY(!W->pnl_PageControls->isEnabled());
        W.reset();
        QFile::remove(AppPath + QStringLiteral("data/data.db"));
        QVERIFY(QFile::rename(AppPath + QStringLiteral("data/data.db.away"), AppPath + QStringLiteral("data/data.db")));
    }

    void commandsOpenTheirAddresses()
    {
        QVERIFY(Open());
        const QString host = QStringLiteral("http://") + QString::fromLatin1(Gateway.Host());
        W->xb_Nv->click();
        W->xb_help->click();
        W->xb_jx->click();
        W->CurrentKeyword = QStringLiteral("a b");
        W->SimilarItems();
        W->CurrentKeyword = QStringLiteral("连衣裙");
        W->SimilarItems();
        QCOMPARE(Opened, (QList<QUrl>{QUrl(host + QStringLiteral("/channel/nvzhuang")),
                                      QUrl(host + QStringLiteral("/help/news.asp?/1316.html")),
                                      QUrl(host + QStringLiteral("/help/news.asp?/1308.html")),
                                      QUrl(host + QStringLiteral("/similar?q=%61%20%62")),
                                      QUrl(host + QStringLiteral("/similar?q=%C1%AC%D2%C2%C8%B9"))}));
        Opened.clear();
        W->Store->SelectedItem.fShopClick = QStringLiteral("file:///etc/passwd");
        W->GoShop();
        W->Store->SelectedItem.fShopClick = QStringLiteral("javascript:alert(1)");
        W->GoShop();
        QVERIFY(Opened.isEmpty());
        W->Store->SelectedItem.fShopClick = host + QStringLiteral("/shop/x");
        W->GoShop();
        QCOMPARE(Opened.size(), 1);
    }

    void rightPressCopiesTheRowAndOpensThePopup()
    {
        QVERIFY(Open());
        W->itemTree->doItemsLayout();
        const QRect row0 = W->itemTree->visualRect(W->ItemList->Model().index(0, 0));
        QVERIFY(!row0.isEmpty());
        QTimer::singleShot(300, W->Pop_MShop, &QMenu::close);
        W->ItemListPressed(Qt::RightButton, row0.center());
        QCOMPARE(W->Store->SelectedItem.fid, W->ItemList->IdAtRow(0));
        QVERIFY(W->N_Db->isVisible());
        // Empty space keeps the last item and still opens the popup; without a keyword only the shop entry shows.
        W->CurrentKeyword.clear();
        W->Pop_MShop->close();
        W->ItemListPressed(Qt::RightButton, QPoint(5, 40 * 84 + 500));
        QCOMPARE(W->Store->SelectedItem.fid, W->ItemList->IdAtRow(0));
        QVERIFY(W->Pop_MShop->isVisible());
        QVERIFY(!W->N_Db->isVisible());
        QVERIFY(!W->N_DbSeparator->isVisible());
        W->Pop_MShop->close();
        // A left press leaves it alone.
        const QString before = W->Store->SelectedItem.fid;
        W->ItemListPressed(Qt::LeftButton, W->itemTree->visualRect(W->ItemList->Model().index(1, 0)).center());
        QCOMPARE(W->Store->SelectedItem.fid, before);
    }

    void categoryPresses()
    {
        QVERIFY(Open());
        const QModelIndex top = W->CategoryTree->Model().index(0, 0);
        const QString cid = W->CategoryTree->Record(top).cid;
        int n = Requests();
        W->CategoryPressed(top, Qt::RightButton, false);
        QCOMPARE(LastParams().value(QStringLiteral("parent_cid")).toString(), cid);
        QVERIFY(W->CategoryTree->Model().rowCount(top) > 0);
        QVERIFY(W->vlefttree->isExpanded(top));
        QVERIFY(W->CategoryTree->Record(top).Loaded);
        n = Requests();
        W->CategoryPressed(top, Qt::LeftButton, false); // collapses, fetches nothing
        QCOMPARE(Requests(), n);
        QVERIFY(!W->vlefttree->isExpanded(top));
        // A double-click: the first press toggles, the second lists and leaves the node open.
        const QModelIndex child = W->CategoryTree->Model().index(0, 0, top);
        W->CategoryPressed(top, Qt::LeftButton, false);
        W->CategoryPressed(child, Qt::LeftButton, false);
        W->CategoryPressed(child, Qt::LeftButton, true);
        QCOMPARE(LastParams().value(QStringLiteral("cid")).toString(), W->CategoryTree->Record(child).cid);
        QCOMPARE(W->QueryMode, 1);
        QVERIFY(W->vlefttree->isExpanded(child) || W->CategoryTree->Model().rowCount(child) == 0);
        QVERIFY(W->pnl_PageControls->isEnabled());
    }

    void sortButtonsShareOneDirection()
    {
        QVERIFY(Open());
        auto volumes = [&] {
            QList<int> v;
            for (int r = 0; r < W->ItemList->RowCount(); ++r)
                v << W->Store->ItemById(W->ItemList->IdAtRow(r))->fVolume;
            return v;
        };
        W->b_xiao->click(); // first press: high to low
        QList<int> v = volumes();
        QVERIFY(std::is_sorted(v.rbegin(), v.rend()));
        W->b_jiage->click(); // the next press of any button: low to high
        W->b_xiao->click();  // and again high to low
        v = volumes();
        QVERIFY(std::is_sorted(v.rbegin(), v.rend()));
        QCOMPARE(W->SortTag, 1);
    }

    void sortBoxReordersWithoutARequest()
    {
        QVERIFY(Open());
        QStringList answer;
        for (int r = 0; r < W->ItemList->RowCount(); ++r)
            answer << W->ItemList->IdAtRow(r);
        const int n = Requests();
        W->SortBoxChosen(1);
        QList<qint32> prices;
        for (int r = 0; r < W->ItemList->RowCount(); ++r)
            prices << TItemTree::WholePrice(W->Store->ItemById(W->ItemList->IdAtRow(r))->fPrice);
        QVERIFY(std::is_sorted(prices.begin(), prices.end()));
        W->SortBoxChosen(0);
        QStringList back;
        for (int r = 0; r < W->ItemList->RowCount(); ++r)
            back << W->ItemList->IdAtRow(r);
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
        QVERIFY(Gateway.AddFault(kind, "/router/rest", 2));
        W->E_Serch->setText(QStringLiteral("女装"));
        W->Search();
        QCOMPARE(W->ItemList->RowCount(), 0); // nothing read, nothing shown, no message
        QVERIFY(Messages.isEmpty());
        NextPageListsAfterTheFault();
    }

    void errorAnswerListsNothing()
    {
        QVERIFY(Open());
        W->LoadItems(W->LastListUrl.replace("&sign=", "&sign=0")); // the platform answers code 25
        QCOMPARE(W->ItemList->RowCount(), 0);
        QCOMPARE(Calls().last().value(QStringLiteral("error_code")).toInt(), 25);
    }

    // The platform takes the list request and never answers (the gateway holds it for minutes):
    // the loader's total time-out ends it, and the window goes on as after the other faults.
    void hangEndsAtTheTotalTimeOut()
    {
        // A time-out short enough for a test, in this window's site settings only.
        const QString sitePath = AppPath + QStringLiteral("data/site.ini");
        const QByteArray original = ReadFile(sitePath);
        QVERIFY(!original.isEmpty());
        const auto restore = qScopeGuard([&] { WriteFile(sitePath, original); });
        TSiteSettings site = TSiteSettings::Load(AppPath);
        site.TotalTimeoutMs = 1500;
        QVERIFY(WriteFile(sitePath, site.ToIniText()));
        QVERIFY(Open());
        QCOMPARE(W->ItemList->RowCount(), 40);

        QVERIFY(Gateway.AddFault("hang", "/router/rest", 1));
        W->E_Serch->setText(QStringLiteral("女装"));
        QElapsedTimer clock;
        clock.start();
        W->Search();
        // Only the time-out can have ended the request this soon; the bound is far from tight.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QStringLiteral("back after %1 ms").arg(clock.elapsed())));
        QCOMPARE(Calls().last().value(QStringLiteral("fault")).toString(), QStringLiteral("hang"));
        QCOMPARE(LastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("女装"));
        QCOMPARE(W->ItemList->RowCount(), 0);
        QVERIFY(Messages.isEmpty());

        NextPageListsAfterTheFault();
        QVERIFY(Calls().last().value(QStringLiteral("fault")).isUndefined());
    }

    // Every picture of the list arrives as PNG bytes labelled image/jpeg: none is stored and nothing
    // half-written stays in temp/, the rows paint the stand-by picture, and the same list without
    // the fault fills the cache.
    void picturesThatAreNotJpegAreNotCached()
    {
        QDir(AppPath + QStringLiteral("temp")).removeRecursively();
        QVERIFY(Gateway.AddFault("notjpeg", "/pic/"));
        const qsizetype logged = Gateway.LogLines().size();
        QVERIFY(Open());
        QCOMPARE(W->ItemList->RowCount(), 40);
        const QDir temp(W->Store->TempPath);
        const auto files = [&temp] { return temp.entryList(QDir::Files | QDir::Hidden | QDir::System); };
        // The list's worker has ended once it has left the registry.
        QTRY_COMPARE_WITH_TIMEOUT(W->Store->Workers.Count(), std::size_t(0), 20000);
        int served = 0;
        for (const QJsonObject& l : Gateway.LogLines().mid(logged)) {
            if (!l.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/pic/")))
                continue;
            ++served;
            QCOMPARE(l.value(QStringLiteral("fault")).toString(), QStringLiteral("notjpeg"));
        }
        QCOMPARE(served, 40);
        QCOMPARE(files(), QStringList());

        QImage placeholder;
        QVERIFY(W->Archive->LoadJpeg(QStringLiteral("loadimg"), placeholder));
        placeholder = placeholder.convertToFormat(QImage::Format_RGB32);
        const QImage shot = RenderItemList();
        const QList<int> rows = WholeRowsOnScreen();
        QVERIFY(!rows.isEmpty());
        for (const int row : rows) {
            QCOMPARE(shot.copy(QRect(QPoint(1, 1) + RowTopLeft(row), QSize(80, 80))), placeholder);
            QVERIFY(!W->ItemList->Model().data(W->ItemList->Model().index(row), TItemModel::ThumbLoadedRole).toBool());
        }

        Gateway.ClearFaults();
        W->LoadItems(W->LastListUrl);
        QCOMPARE(W->ItemList->RowCount(), 40);
        QTRY_COMPARE_WITH_TIMEOUT(W->Store->Workers.Count(), std::size_t(0), 20000);
        QStringList cached;
        for (int row = 0; row < W->ItemList->RowCount(); ++row)
            cached << W->ItemList->IdAtRow(row) + QStringLiteral(".jpg");
        cached.sort();
        QCOMPARE(files(), cached);
        QCoreApplication::processEvents(); // the queued "thumbnail ready" calls repaint the rows
        const QImage after = RenderItemList();
        for (const int row : rows)
            QVERIFY(after.copy(QRect(QPoint(1, 1) + RowTopLeft(row), QSize(80, 80))) != placeholder);
    }

    void cacheSwitchAndExit()
    {
        QVERIFY(Open());
        QTRY_VERIFY_WITH_TIMEOUT(QDir(W->Store->TempPath).entryList({QStringLiteral("*.jpg")}).size() == 40, 20000);
        W->N4->trigger();
        QCOMPARE(W->Store->CacheEnabled, true);
        W.reset();
        QFile f(AppPath + QStringLiteral("config.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("deltmp=1"));
        QVERIFY(QDir(AppPath + QStringLiteral("temp")).entryList({QStringLiteral("*.jpg")}).size() >= 40);
        // The next run shows the cached thumbnails without asking for a single picture.
        const int n = static_cast<int>(Gateway.LogLines().size());
        QVERIFY(Open());
        QTest::qWait(500);
        for (const QJsonObject& l : Gateway.LogLines().mid(n))
            QVERIFY(!l.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/pic/")));
        W->N4->trigger();
        W.reset();
        QVERIFY(!QFileInfo::exists(AppPath + QStringLiteral("temp")));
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
            Tfrm_main w(AppPath, Hooks());
        } catch (const TessalyError& e) {
            error = e.message();
        }
        QVERIFY(QFile::rename(AppPath + remove + QStringLiteral(".away"), AppPath + remove));
        QVERIFY(error.contains(remove.section(u'/', -1)));
    }
};

int main(int argc, char** argv)
{
    TGuardedApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
