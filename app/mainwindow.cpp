#include "app/mainwindow.h"

#include "api/categoryquery.h"
#include "api/documentloader.h"
#include "api/itemquery.h"
#include "api/xmltext.h"
#include "app/guardedapplication.h"
#include "app/pagebox.h"
#include "store/errors.h"
#include "store/text.h"
#include "views/previewwindow.h"
#include "views/itemlist.h"
#include "views/picturebutton.h"
#include "views/categorytree.h"
#include "views/listnote.h"

#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMovie>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <QSocketNotifier>
#include <pugixml.hpp>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <numeric>

namespace {

const QString kTitle = QStringLiteral("Tessaly淘宝购物平台");

// Why a list is empty, in the empty list's area.
const QString kNoAnswer = QStringLiteral("服务器无法连接或没有应答。可用“下一页”、页码框或新的搜索再试一次。");
const QString kRefused = QStringLiteral("平台拒绝了这次请求：%1");
const QString kNothingFound = QStringLiteral("这个关键字或分类在这一页没有找到商品。");
const QString kNoFavorites = QStringLiteral("收藏夹里还没有商品。");
const QString kNoCategories = QStringLiteral("商品分类无法读取：服务器无法连接或没有应答。");
const QString kCategoriesRefused = QStringLiteral("商品分类无法读取，平台拒绝了请求：%1");

// The sort box's entries after the first ("默认排序", the platform's order): the order each names.
struct SortEntry {
    int index;
    quint8 column;
    bool ascending;
};
constexpr SortEntry kSortEntries[] = {{1, 1, true}, {2, 1, false}, {3, 0, false}, {4, 2, false}};

QFont fontOf(const QStringList& families, int pixelSize, bool bold = false)
{
    QFont f;
    // The window's own faces where the system has them, a CJK face for the Chinese texts otherwise.
    f.setFamilies(families + QStringList{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QFrame* skinnedPanel(QWidget* parent, const char* name)
{
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setProperty("skin", QStringLiteral("panel"));
    p->setFrameShape(QFrame::Box);
    p->setLineWidth(1);
    return p;
}

QWidget* plainPanel(QWidget* parent, const char* name)
{
    auto* p = new QWidget(parent);
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

} // namespace

MainWindowHooks MainWindowHooks::desktop()
{
    MainWindowHooks h;
    h.message = [](const QString& caption, const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
        box.exec();
    };
    h.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return h;
}

MainWindow::MainWindow(const QString& appPath, MainWindowHooks hooks, QWidget* parent)
    : QMainWindow(parent), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Orvina2010"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFont(fontOf({QStringLiteral("Tahoma")}, 11));
    buildControls();
    buildMenus();

    // Start-up, in the order the program has always followed.
    firstShow = true;
    buildTray();
    currentKeyword.clear();
    currentCid.clear();
    queryMode = -1;
    lastListUrl.clear();

    const SiteSettings site = SiteSettings::Load(appPath);
    archive = std::make_unique<ZipFile>(appPath + QStringLiteral("data/skin.isn"), site.archivePasswordBytes());
    store = std::make_unique<Store>(*archive, site, appPath,
                                      [this](const QString& caption, const QString& text) { m_hooks.message(caption, text); });
    m_loader = std::make_unique<DocumentLoader>(LoaderOptions::fromSite(site));
    m_thumbnailRelay = std::make_unique<QObject>();
    QObject* relay = m_thumbnailRelay.get();
    store->setThumbnailReady([this, relay](const QString& id) {
        // Posted from a worker thread; the relay lives until every worker has been stopped.
        QMetaObject::invokeMethod(relay, [this, id] { thumbnailReady(id); }, Qt::QueuedConnection);
    });

    currentKeyword = store->homeKeyword;
    currentPage = 1;
    // The item list places the preview window, so the hidden preview exists before the list.
    preview = new PreviewWindow(*store, this);
    preview->setVisible(false);
    itemList = std::make_unique<ItemList>(itemView, *store, *preview, [this](const QUrl& url) { m_hooks.openUrl(url); });
    categoryTree = std::make_unique<CategoryTree>(categoryView, *archive);
    itemNote = new ListNote(itemView);
    categoryNote = new ListNote(categoryView);
    connect(itemList.get(), &ItemList::mousePressed, this,
            [this](Qt::MouseButton button, QPoint pos) { itemListPressed(button, pos); });
    categoryTree->setPressHandler([this](const QModelIndex& node, Qt::MouseButton button, bool doubleClick) {
        categoryPressed(node, button, doubleClick);
    });
    dressWindow();
}

MainWindow::~MainWindow()
{
    // Closing widgets while the window goes away must not start anything any more.
    const QList<QObject*> children = findChildren<QObject*>();
    for (QObject* child : children)
        child->blockSignals(true);
    // Tear-down order: item list, category tree, store (stops the workers, writes the flag, clears
    // the cache), preview window, archive, tray icon.
    itemList.reset();
    categoryTree.reset();
    store.reset();
    delete preview.data();
    archive.reset();
    delete trayIcon;
    trayIcon = nullptr;
    m_thumbnailRelay.reset();
}

// ---------------------------------------------------------------- the form as designed

void MainWindow::buildControls()
{
    clientArea = new QWidget(this);
    clientArea->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(clientArea);
    clientArea->installEventFilter(this);

    toolBarPanel = plainPanel(clientArea, "toolBarPanel");
    toolBarPicture = new QLabel(toolBarPanel);
    toolBarPicture->setScaledContents(true);
    auto toolButton = [this](const char* name, int x) {
        auto* b = new PictureButton(toolBarPanel);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 2, 65, 60);
        return b;
    };
    womenswearButton = toolButton("womenswearButton", 24);
    menswearButton = toolButton("menswearButton", 102);
    crownShopsButton = toolButton("crownShopsButton", 181);
    gamesButton = toolButton("gamesButton", 261);
    helpButton = toolButton("helpButton", 342);
    selectionsButton = toolButton("selectionsButton", 422);
    homeButton = toolButton("homeButton", 503);
    exitButton = toolButton("exitButton", 583);

    categoryPanel = skinnedPanel(clientArea, "categoryPanel");
    favoritesButton = new PictureButton(categoryPanel);
    favoritesButton->setObjectName(QStringLiteral("favoritesButton"));
    favoritesButton->setGeometry(3, 2, 199, 36);
    categoryHeaderPicture = new QLabel(categoryPanel);
    categoryView = new QTreeView(categoryPanel);
    categoryView->setObjectName(QStringLiteral("categoryView"));
    categoryView->setFrameShape(QFrame::NoFrame);
    loadingPanel = plainPanel(categoryPanel, "loadingPanel");
    loadingPanel->setVisible(false);
    loadingPicture = new QLabel(loadingPanel);
    loadingPicture->setGeometry(0, 0, 197, 47);

    searchPanel = skinnedPanel(clientArea, "searchPanel");
    sortBox = new QComboBox(searchPanel);
    sortBox->setObjectName(QStringLiteral("sortBox"));
    sortBox->setGeometry(8, 9, 120, 22);
    sortBox->addItems({QStringLiteral("默认排序"), QStringLiteral("价格从低到高"), QStringLiteral("价格从高到低"),
                        QStringLiteral("信用从高到低"), QStringLiteral("销量从高到低")});
    sortBox->setCurrentIndex(0);
    sortBox->setMaxVisibleItems(8);
    sortBox->setFont(fontOf({QStringLiteral("Arial")}, 14));
    keywordLabel = new QLabel(QStringLiteral("关键字："), searchPanel);
    keywordLabel->setGeometry(134, 14, 48, 13);
    searchEdit = new QLineEdit(searchPanel);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setFont(fontOf({QStringLiteral("Arial")}, 14));
    searchButton = new PictureButton(searchPanel);
    searchButton->setObjectName(QStringLiteral("searchButton"));

    listPanel = skinnedPanel(clientArea, "listPanel");
    sortBar = plainPanel(listPanel, "sortBar");
    sortBarPicture = new QLabel(sortBar);
    sortBarPicture->setScaledContents(true);
    sortLabel = new QLabel(QStringLiteral("排序切换："), sortBar);
    sortLabel->setObjectName(QStringLiteral("sortLabel"));
    sortLabel->setGeometry(10, 8, 60, 12);
    sortLabel->setFont(fontOf({QStringLiteral("新宋体"), QStringLiteral("NSimSun")}, 12));
    auto sortButton = [this](const char* name, int x, int w, const char* hint) {
        auto* b = new PictureButton(sortBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 3, w, 19);
        b->setToolTip(QString::fromUtf8(hint));
        return b;
    };
    creditSortButton = sortButton("creditSortButton", 68, 42, "信用升降排序");
    priceSortButton = sortButton("priceSortButton", 111, 46, "价格升降排序");
    salesSortButton = sortButton("salesSortButton", 160, 42, "销量升降排序");
    cashBackSortButton = sortButton("cashBackSortButton", 203, 46, "返现金额升降排序");
    backToShopButton = new PictureButton(sortBar);
    backToShopButton->setObjectName(QStringLiteral("backToShopButton"));
    backToShopButton->setGeometry(0, 0, 73, 23);
    backToShopButton->setVisible(false);
    itemView = new QListView(listPanel);
    itemView->setObjectName(QStringLiteral("itemView"));
    itemView->setFrameShape(QFrame::NoFrame);
    itemView->setToolTip(QStringLiteral("商品上点击右键可以查看更多信息"));

    pagePanel = plainPanel(clientArea, "pagePanel");
    pagePanel->setGeometry(0, 0, 219, 24);
    pagePanel->setEnabled(false);
    previousPageButton = new QPushButton(QStringLiteral("上一页"), pagePanel);
    previousPageButton->setObjectName(QStringLiteral("previousPageButton"));
    previousPageButton->setGeometry(1, 0, 65, 23);
    pageBox = new PageBox(pagePanel);
    pageBox->setObjectName(QStringLiteral("pageBox"));
    pageBox->setGeometry(69, 0, 81, 20);
    pageBox->setFont(fontOf({QStringLiteral("Arial")}, 14));
    nextPageButton = new QPushButton(QStringLiteral("下一页"), pagePanel);
    nextPageButton->setObjectName(QStringLiteral("nextPageButton"));
    nextPageButton->setGeometry(153, 0, 65, 23);

    firstListingTimer = new QTimer(this);
    firstListingTimer->setInterval(1000);
    connect(firstListingTimer, &QTimer::timeout, this, &MainWindow::firstListing);

    // The query controller.
    connect(searchEdit, &QLineEdit::returnPressed, this, &MainWindow::search);
    connect(searchButton, &QAbstractButton::clicked, this, &MainWindow::search);
    connect(previousPageButton, &QPushButton::clicked, this, &MainWindow::previousPage);
    connect(nextPageButton, &QPushButton::clicked, this, &MainWindow::nextPage);
    connect(pageBox, &PageBox::closeUp, this, &MainWindow::pageChosen);
    connect(homeButton, &QAbstractButton::clicked, this, &MainWindow::listHome);
    connect(favoritesButton, &QAbstractButton::clicked, this, &MainWindow::openFavorites);
    connect(backToShopButton, &QAbstractButton::clicked, this, &MainWindow::backFromFavorites);
    connect(creditSortButton, &QAbstractButton::clicked, this, [this] { sortBy(0); });
    connect(priceSortButton, &QAbstractButton::clicked, this, [this] { sortBy(1); });
    connect(salesSortButton, &QAbstractButton::clicked, this, [this] { sortBy(2); });
    connect(sortBox, &QComboBox::activated, this, &MainWindow::sortBoxChosen);

    // Links and commands of the toolbar.
    connect(womenswearButton, &QAbstractButton::clicked, this, [this] { openAddress(store->womenswearUrl); });
    connect(menswearButton, &QAbstractButton::clicked, this, [this] { openAddress(store->menswearUrl); });
    connect(crownShopsButton, &QAbstractButton::clicked, this, [this] { openAddress(store->crownShopsUrl); });
    connect(helpButton, &QAbstractButton::clicked, this, [this] { openAddress(store->site().helpPageUrl); });
    connect(selectionsButton, &QAbstractButton::clicked, this, [this] { openAddress(store->site().selectionsPageUrl); });
    connect(gamesButton, &QAbstractButton::clicked, this, [this] { gamesMenu->popup(QCursor::pos()); });
    connect(exitButton, &QAbstractButton::clicked, this, &QWidget::close);
}

void MainWindow::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("mainMenuBar"));
    bar->setFont(fontOf({QStringLiteral("Arial")}, 14));

    QMenu* system = bar->addMenu(QStringLiteral("系   统(&F)"));
    connect(system->addAction(QStringLiteral("退出")), &QAction::triggered, this, &QWidget::close);

    QMenu* settings = bar->addMenu(QStringLiteral("设   置(&S)"));
    cacheAction = settings->addAction(QStringLiteral("数据缓存"));
    cacheAction->setObjectName(QStringLiteral("cacheAction"));
    cacheAction->setCheckable(true);
    connect(cacheAction, &QAction::triggered, this, [this](bool checked) { store->cacheEnabled = checked; });

    QMenu* links = bar->addMenu(QStringLiteral("淘宝快捷通道(&K)"));
    connect(links->addAction(QStringLiteral("精品女装")), &QAction::triggered, this, [this] { openAddress(store->womenswearUrl); });
    connect(links->addAction(QStringLiteral("精品男装")), &QAction::triggered, this, [this] { openAddress(store->menswearUrl); });
    connect(links->addAction(QStringLiteral("皇冠店铺")), &QAction::triggered, this, [this] { openAddress(store->crownShopsUrl); });

    QMenu* games = bar->addMenu(QStringLiteral("小游戏(&T)"));
    connect(games->addAction(QStringLiteral("3366小游戏")), &QAction::triggered, this,
            [this] { openAddress(store->site().game3366Url); });
    connect(games->addAction(QStringLiteral("4399小游戏")), &QAction::triggered, this,
            [this] { openAddress(store->site().game4399Url); });
    connect(games->addAction(QStringLiteral("7K7K小游戏")), &QAction::triggered, this,
            [this] { openAddress(store->site().game7k7kUrl); });

    QMenu* help = bar->addMenu(QStringLiteral("帮   助(&H)"));
    aboutAction = help->addAction(QStringLiteral("关于软件"));
    aboutAction->setVisible(false);
    connect(help->addAction(QStringLiteral("在线帮助")), &QAction::triggered, this,
            [this] { openAddress(store->site().helpPageUrl); });
    feedbackAction = help->addAction(QStringLiteral("意见反馈"));
    feedbackAction->setVisible(false);
    cashBackToolAction = help->addAction(QStringLiteral("返现工具官方"));
    cashBackToolAction->setVisible(false);
    connect(cashBackToolAction, &QAction::triggered, this, [this] { openAddress(store->site().cashBackToolUrl); });

    itemMenu = new QMenu(this);
    itemMenu->setObjectName(QStringLiteral("itemMenu"));
    similarItemsAction = itemMenu->addAction(QStringLiteral("相近商品"));
    similarItemsSeparator = itemMenu->addSeparator();
    goToShopAction = itemMenu->addAction(QStringLiteral("进入店铺"));
    connect(similarItemsAction, &QAction::triggered, this, &MainWindow::similarItems);
    connect(goToShopAction, &QAction::triggered, this, &MainWindow::goToShop);
    connect(itemMenu, &QMenu::aboutToShow, this, [this] {
        const bool withKeyword = !currentKeyword.isEmpty();
        similarItemsAction->setVisible(withKeyword);
        similarItemsSeparator->setVisible(withKeyword);
    });

    gamesMenu = new QMenu(this);
    gamesMenu->setObjectName(QStringLiteral("gamesMenu"));
    connect(gamesMenu->addAction(QStringLiteral("3366小游戏")), &QAction::triggered, this,
            [this] { openAddress(store->site().game3366Url); });
    connect(gamesMenu->addAction(QStringLiteral("4399小游戏")), &QAction::triggered, this,
            [this] { openAddress(store->site().game4399Url); });
    connect(gamesMenu->addAction(QStringLiteral("7K7K小游戏")), &QAction::triggered, this,
            [this] { openAddress(store->site().game7k7kUrl); });

    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayMenu->setProperty("plain", true);
    connect(trayMenu->addAction(QStringLiteral("显示界面")), &QAction::triggered, this, &MainWindow::restoreFromTray);
    trayMenu->addSeparator();
    connect(trayMenu->addAction(QStringLiteral("退出")), &QAction::triggered, qApp, &QCoreApplication::quit);
}

void MainWindow::buildTray()
{
    // Without a notification area the window is never hidden, so there is always a way back.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(QStringLiteral(":/tessaly/tessaly.png")));
    trayIcon->setToolTip(kTitle);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            restoreFromTray();
    });
    trayIcon->show();
}

void MainWindow::dressWindow()
{
    QImage picture;
    if (archive->loadJpeg(QStringLiteral("shopclass"), picture))
        categoryHeaderPicture->setPixmap(QPixmap::fromImage(picture));
    if (archive->loadBitmap(QStringLiteral("t_top"), picture))
        sortBarPicture->setPixmap(QPixmap::fromImage(picture));
    if (archive->loadBitmap(QStringLiteral("img_clienttop"), picture))
        toolBarPicture->setPixmap(QPixmap::fromImage(picture));

    resize(900, 650);

    skinButton(creditSortButton, QStringLiteral("xin"));
    skinButton(priceSortButton, QStringLiteral("jia"));
    skinButton(salesSortButton, QStringLiteral("xiao"));
    skinButton(cashBackSortButton, QStringLiteral("fan"));
    skinButton(favoritesButton, QStringLiteral("B_sc"));
    skinButton(searchButton, QStringLiteral("b_serch"));
    skinButton(backToShopButton, QStringLiteral("b_shop"));
    skinButton(womenswearButton, QStringLiteral("xb_vz"));
    skinButton(menswearButton, QStringLiteral("xb_nan"));
    skinButton(crownShopsButton, QStringLiteral("xb_huan"));
    skinButton(gamesButton, QStringLiteral("xb_game"));
    skinButton(exitButton, QStringLiteral("xb_exit"));
    skinButton(helpButton, QStringLiteral("xb_help"));
    skinButton(homeButton, QStringLiteral("xb_pagehome"));
    skinButton(selectionsButton, QStringLiteral("xb_jx"));

    GifPicture load;
    if (archive->loadGif(QStringLiteral("load"), load)) {
        auto* buffer = new QBuffer(loadingPicture);
        buffer->setData(load.Data);
        buffer->open(QIODevice::ReadOnly);
        loadingMovie = new QMovie(buffer, "gif", loadingPicture);
        loadingPicture->setMovie(loadingMovie);
        loadingMovie->start();
    }
    loadingPanel->setVisible(true);

    QPalette sortPalette = sortLabel->palette();
    sortPalette.setColor(QPalette::WindowText, QColor(76, 76, 76));
    sortLabel->setPalette(sortPalette);
    pagePanel->setAutoFillBackground(true);
    QPalette white = pagePanel->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    pagePanel->setPalette(white);

    fillPageList();
    cacheAction->setChecked(store->cacheEnabled);
    setWindowTitle(store->captionText);
    cashBackSortButton->setVisible(false);
}

void MainWindow::skinButton(PictureButton* button, const QString& baseName)
{
    QImage scratch;
    for (int state = 1; state <= 3; ++state) {
        if (archive->loadBitmap(QString::asprintf("%s_%d", baseName.toUtf8().constData(), state), scratch))
            button->setStatePicture(state, scratch);
    }
}

// ---------------------------------------------------------------- layout

void MainWindow::layOutControls()
{
    const int CW = clientArea->width();
    const int CH = clientArea->height();
    toolBarPanel->setGeometry(0, 0, CW, 66);
    toolBarPicture->setGeometry(0, 0, toolBarPanel->width(), toolBarPanel->height());
    categoryPanel->setGeometry(1, 67, 205, CH - 69);
    searchPanel->setGeometry(207, 67, CW - 209, 40);
    listPanel->setGeometry(207, 108, CW - 209, CH - 132);
    // The strip is docked to the top of the list's panel and the list fills the rest.
    const QRect inner = listPanel->contentsRect();
    sortBar->setGeometry(inner.x(), inner.y(), inner.width(), 25);
    sortBarPicture->setGeometry(0, 0, sortBar->width(), sortBar->height());
    itemView->setGeometry(inner.x(), inner.y() + 25, inner.width(), inner.height() - 25);
    searchEdit->setGeometry(181, 5, 390, 22);
    searchButton->setGeometry(searchEdit->x() + searchEdit->width() + 5, 4, 106, 27);
    categoryHeaderPicture->setGeometry(1, 40, 203, 24);
    categoryView->setGeometry(2, 64, 202, categoryPanel->height() - 65);
    loadingPanel->setGeometry(2, 64, 197, 47);
    pagePanel->setGeometry(CW - pagePanel->width() - 5, listPanel->y() + listPanel->height() + 1, 219, 24);
    backToShopButton->move(sortBar->width() - 75, backToShopButton->y());
    // The list's one column is the list's width less 20: its rows take that width from the list.
    itemView->doItemsLayout();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == clientArea && event->type() == QEvent::Resize)
        layOutControls();
    // The first exposure comes once the window manager has framed the window; a frame that appears
    // without moving the window announces itself no other way.
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &MainWindow::fitOuterSize, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::updatePreviewAnchor()
{
    if (!itemList || !store)
        return;
    store->previewLeft = clientArea->mapToGlobal(QPoint(itemView->x(), itemView->y())).x() + 290;
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // A window manager frames the window after it is mapped: the window moves into its frame then.
    fitOuterSize();
    updatePreviewAnchor();
}

void MainWindow::fitOuterSize()
{
    // 900 x 650 is the outer size; the frame the desktop draws comes off the client. The frame is
    // known only once a window manager has framed the window (it reads 0 before the first show), so
    // the size and the centring are applied again when the frame turns out to differ.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame == m_appliedFrame) // an invalid size until the first fit
        return;
    m_appliedFrame = frame;
    setFixedSize(QSize(900, 650) - frame);
    if (const QScreen* screen = this->screen()) {
        QRect r(frameGeometry().topLeft(), QSize(900, 650));
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    fitOuterSize();
    if (QWindow* window = windowHandle())
        window->installEventFilter(this); // once: Qt keeps one entry per filter
    updatePreviewAnchor();
    if (firstShow) {
        firstShow = false;
        firstListingTimer->start();
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The preview is a window of its own above every other: it goes when this window is minimised or
    // another program comes to the front.
    if ((event->type() == QEvent::WindowStateChange && isMinimized())
        || (event->type() == QEvent::ActivationChange && !isActiveWindow()))
        hidePreview();
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayIcon && trayIcon->isVisible())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    hidePreview();
}

void MainWindow::hidePreview()
{
    if (preview)
        preview->hide();
}

// ---------------------------------------------------------------- start-up listing

void MainWindow::firstListing()
{
    firstListingTimer->stop();
    // The first list records its own address, so the way back from the favourites returns to it.
    lastListUrl = buildItemQuery(*store, QueryKeyword, currentKeyword, QStringLiteral("0"), 1);
    loadItems(lastListUrl);
    loadCategories(QStringLiteral("0"));
    Q_EMIT firstListingDone();
    writeLayout();
}

void MainWindow::writeLayout()
{
    // Automation reads where each control sits on screen (set TESSALY_LAYOUT_FILE); nothing else does.
    const QString path = qEnvironmentVariable("TESSALY_LAYOUT_FILE");
    if (path.isEmpty())
        return;
    QJsonObject controls;
    const QList<QWidget*> widgets = findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        if (w->objectName().isEmpty() || !w->isVisible())
            continue;
        const QPoint g = w->mapToGlobal(QPoint(0, 0));
        controls.insert(w->objectName(), QJsonArray{g.x(), g.y(), w->width(), w->height()});
    }
    controls.insert(QStringLiteral("clientArea"), QJsonArray{clientArea->mapToGlobal(QPoint(0, 0)).x(),
                                                        clientArea->mapToGlobal(QPoint(0, 0)).y(), clientArea->width(),
                                                        clientArea->height()});
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(controls).toJson());
        f.commit();
    }
}

void MainWindow::thumbnailReady(const QString& id)
{
    if (itemList)
        itemList->refreshItem(id);
}

// ---------------------------------------------------------------- query controller

void MainWindow::showMessage(const QString& text)
{
    m_hooks.message(kTitle, text);
}

void MainWindow::fillPageList()
{
    for (int i = 1; i <= 99; ++i)
        pageBox->addItem(QString::number(i));
    pageBox->setCurrentIndex(0);
}

QByteArray MainWindow::listPage(int page)
{
    // Before any search or category list, paging goes on with the home keyword's list.
    if (queryMode == QueryCategory)
        lastListUrl = buildItemQuery(*store, QueryCategory, QString(), currentCid, page);
    else
        lastListUrl = buildItemQuery(*store, QueryKeyword, currentKeyword, QStringLiteral("0"), page);
    loadItems(lastListUrl);
    return lastListUrl;
}

void MainWindow::search()
{
    if (searchEdit->text().isEmpty())
        return;
    currentKeyword = trimBlanks(searchEdit->text());
    queryMode = QueryKeyword;
    currentPage = 1;
    pageBox->setCurrentIndex(0);
    listPage(1);
    pagePanel->setEnabled(true);
}

void MainWindow::previousPage()
{
    if (currentPage == 1) {
        showMessage(QStringLiteral("第一页"));
        return;
    }
    --currentPage;
    pageBox->setCurrentIndex(currentPage - 1);
    listPage(currentPage);
}

void MainWindow::nextPage()
{
    if (currentPage == 99) {
        showMessage(QStringLiteral("最后一页"));
        return;
    }
    ++currentPage;
    pageBox->setCurrentIndex(currentPage - 1);
    listPage(currentPage);
}

void MainWindow::pageChosen()
{
    bool ok = false;
    const int page = pageBox->currentText().toInt(&ok);
    currentPage = ok ? page : 1;
    listPage(currentPage);
}

void MainWindow::listHome()
{
    loadItems(buildItemQuery(*store, QueryKeyword, store->homeKeyword, QStringLiteral("0"), 1));
}

void MainWindow::listCategory(const QString& cid)
{
    pagePanel->setEnabled(true);
    queryMode = QueryCategory;
    currentCid = cid;
    currentPage = 1;
    pageBox->setCurrentIndex(0);
    listPage(1);
}

void MainWindow::openFavorites()
{
    backToShopButton->setVisible(true);
    pagePanel->setEnabled(false);
    clearList();
    showFavorites();
}

void MainWindow::clearList()
{
    itemList->clearItems();
    store->favoriteIds.clear();
    itemNote->SetText(QString());
    // A new list comes in the platform's order (or the table's, for the favourites).
    sortBox->setCurrentIndex(0);
}

void MainWindow::backFromFavorites()
{
    loadItems(lastListUrl);
    pagePanel->setEnabled(true);
    backToShopButton->setVisible(false);
}

void MainWindow::loadItems(const QByteArray& url)
{
    clearList();

    pugi::xml_document doc;
    try {
        m_loader->Load(url, doc);
    } catch (const std::exception&) {
        // No network, an HTTP error or a broken answer: no message box, the empty list says so.
        itemNote->SetText(kNoAnswer);
        return;
    }
    const QString refusal = errorAnswerText(doc);
    itemNote->SetText(refusal.isEmpty() ? kNothingFound : kRefused.arg(refusal));

    // The rows go into the list in one insertion when the answer is read (or fails part-way).
    struct Sink : ItemSink {
        MainWindow& W;
        ThumbnailFetcher* Worker = nullptr;
        QStringList Ids;
        explicit Sink(MainWindow& w) : W(w) {}
        void beginList() override { Worker = W.store->newWorker(); }
        void addNode(const QString& id) override { Ids << id; }
        void AddItem(std::unique_ptr<Item> record, ThumbnailRequest request) override
        {
            W.store->appendItem(std::move(record));
            Worker->Enqueue(std::move(request));
        }
        void endList() override { Finish(); }
        void Finish()
        {
            W.itemList->addItemNodes(std::exchange(Ids, {}));
            if (Worker)
                Worker->Start(); // from here the worker may end and release itself at any time
            Worker = nullptr;
        }
    } sink(*this);
    try {
        readItems(doc, sink);
    } catch (const std::exception&) {
        sink.Finish(); // what was read stays on screen and still gets its thumbnails
    }
}

void MainWindow::loadCategories(const QString& parentCid)
{
    const QByteArray url = buildCategoryQuery(*store, parentCid); // a decoding error goes to the error box
    const int parent = CidToInt(parentCid);
    // Only the first level leaves the tree empty when it fails; a sub-level's failure stays silent.
    const bool topLevel = parent == 0;
    try {
        pugi::xml_document doc;
        m_loader->Load(url, doc);
        if (const QString refusal = errorAnswerText(doc); topLevel && !refusal.isEmpty())
            categoryNote->SetText(kCategoriesRefused.arg(refusal));
        readCategories(doc, [&](std::unique_ptr<Category> record) {
            const Category copy = *record;
            store->categories.push_back(std::move(record));
            categoryTree->addCategoryNode(copy, parent);
        });
    } catch (const std::exception&) {
        // No message box: whatever was read stays in the tree, and an empty tree says why.
        if (topLevel)
            categoryNote->SetText(kNoCategories);
    }
    loadingPanel->setVisible(false);
    if (loadingMovie)
        loadingMovie->stop();
}

void MainWindow::showFavorites()
{
    ThumbnailFetcher* worker = nullptr;
    QStringList ids;
    // The rows go into the list in one insertion, also when the reading fails part-way.
    const auto addRows = [&] {
        store->favoriteIds << ids;
        itemList->addItemNodes(ids);
    };
    try {
        store->readFavorites([&](std::unique_ptr<Item> record) {
            if (!worker)
                worker = store->newWorker();
            ids << record->id;
            worker->Enqueue(ThumbnailRequest{record->id, record->pictureUrl});
            store->appendItem(std::move(record));
        });
    } catch (...) {
        // The rows already listed still get their thumbnails; the error goes on to the error box.
        addRows();
        if (worker)
            worker->Start();
        throw;
    }
    addRows();
    itemNote->SetText(kNoFavorites);
    if (!worker)
        worker = store->newWorker();
    worker->Start();
}

void MainWindow::sortBy(quint8 column)
{
    sortTag = sortTag == 0 ? 1 : 0;
    const bool ascending = sortTag == 0;
    itemList->sortItemsBy(column, ascending);
    // The sort box shows the entry that names the new order, or nothing where none does.
    int named = -1;
    for (const SortEntry& e : kSortEntries)
        if (e.column == column && e.ascending == ascending)
            named = e.index;
    sortBox->setCurrentIndex(named);
}

void MainWindow::sortBoxChosen(int index)
{
    // The sort box reorders the rows on screen, as the sort buttons do, without a request.
    switch (index) {
    case 0: {
        // The order of the answer is the order of the records in the store.
        ItemModel& rows = itemList->Model();
        std::vector<int> order(static_cast<size_t>(rows.rowCount()));
        std::iota(order.begin(), order.end(), 0);
        const auto position = [&](int row) {
            const qsizetype p = store->itemIndex(rows.nodeAt(row).id);
            return p < 0 ? std::numeric_limits<qsizetype>::max() : p;
        };
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return position(a) < position(b); });
        rows.Reorder(order);
        break;
    }
    default:
        for (const SortEntry& e : kSortEntries)
            if (e.index == index)
                itemList->sortItemsBy(e.column, e.ascending);
        break;
    }
}

// ---------------------------------------------------------------- commands

void MainWindow::openAddress(const QString& address)
{
    if (address.isEmpty())
        return; // nothing to open, nothing shown
    m_hooks.openUrl(QUrl(address));
}

void MainWindow::similarItems()
{
    const QString encoded = QString::fromLatin1(Store::UrlEncode(store->site().toCodePage(currentKeyword)));
    QString address = store->similarItemsUrl;
    address.replace(QStringLiteral("^Tag^"), encoded);
    openAddress(address);
}

void MainWindow::goToShop()
{
    const QUrl url(store->selectedItem.shopClickUrl);
    // The address comes from the platform's answer: only web addresses are handed on.
    if (url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https"))
        m_hooks.openUrl(url);
}

void MainWindow::restoreFromTray()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::itemListPressed(Qt::MouseButton button, const QPoint& pos)
{
    if (button != Qt::RightButton)
        return;
    // Only a press on a row replaces the item the shop command goes to.
    if (itemView->indexAt(pos).isValid()) {
        Item copy;
        store->findItem(itemList->idAt(pos), copy);
        store->selectedItem = copy;
    }
    itemMenu->popup(QCursor::pos());
}

void MainWindow::categoryPressed(const QModelIndex& index, Qt::MouseButton, bool doubleClick)
{
    if (!index.isValid())
        return;
    const QPersistentModelIndex node(index);
    const Category record = categoryTree->Record(node);
    if (!record.loaded) {
        loadCategories(record.cid);
        categoryTree->setLoaded(node); // a failed fetch is not retried during the run
    }
    // The second press of a double-click lists the category. Its own toggle and the tree's
    // double-click toggle cancel out, so the node stays as the first press left it.
    if (doubleClick)
        listCategory(record.cid);
    else
        categoryTree->Toggle(node);
}

// ---------------------------------------------------------------- the program

namespace {

int QuitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(QuitPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program by its normal path, so the tear-down still runs: workers
// stopped, the flag file written, the cache cleared when it is switched off.
void QuitOnSignals(QObject* owner)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, QuitPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(QuitPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

void applySkinStyle(QApplication& app)
{
    Q_INIT_RESOURCE(resources); // the resources live in a static library
    QFile skin(QStringLiteral(":/tessaly/skin.qss"));
    if (skin.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(skin.readAll()));
}

int runTessaly(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaly"));
    // The caption is the window's own text; the program's name goes to the desktop entry and boxes.
    QApplication::setApplicationDisplayName(QString());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tessaly/tessaly.png")));
    applySkinStyle(app);

    QStringList args = app.arguments();
    QString appDir = QCoreApplication::applicationDirPath();
    const qsizetype at = args.indexOf(QStringLiteral("--app-dir"));
    if (at >= 0 && at + 1 < args.size())
        appDir = args[at + 1];
    appDir = QDir(appDir).absolutePath() + u'/';

    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>(appDir);
    } catch (const std::exception& e) {
        // The program cannot run without its archive and store: say why and stop.
        GuardedApplication::showError(QString::fromUtf8(e.what()));
        return 2;
    }
    QuitOnSignals(&app);
    window->show();
    const int rc = app.exec();
    window.reset();
    return rc;
}
