#include "app/mainwindow.h"

#include "api/platformclient.h"
#include "api/platformdialect.h"
#include "api/requestsigner.h"
#include "app/categorypanel.h"
#include "app/guardedapplication.h"
#include "app/panelparts.h"
#include "app/querycontroller.h"
#include "app/searchbar.h"
#include "app/toolbarpanel.h"
#include "app/windowactions.h"
#include "app/windowmenus.h"
#include "store/itemactions.h"
#include "store/webaddress.h"
#include "views/categorymodel.h"
#include "views/categoryview.h"
#include "views/itemview.h"
#include "views/listnote.h"
#include "views/pagebox.h"
#include "views/picturebutton.h"
#include "views/previewwindow.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QIntValidator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMoveEvent>
#include <QMovie>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace {

const QString kTitle = QStringLiteral("Tessaly淘宝购物平台");

// The sort box's entries after the first ("默认排序", the platform's order): the order each names.
struct SortEntry {
    int index;
    quint8 column;
    bool ascending;
};
constexpr SortEntry kSortEntries[] = {{1, 1, true}, {2, 1, false}, {3, 0, false}, {4, 2, false}};

// Where the platform orders the whole result: the sort box's entries, in its order (the first is the
// platform's own order). The platform offers no order by the seller's credit.
struct PlatformSortEntry {
    const char* caption;
    ListFilter::Sort sort;
};
constexpr PlatformSortEntry kPlatformSortEntries[] = {{"默认排序", ListFilter::Sort::Relevance},
                                                      {"价格从低到高", ListFilter::Sort::PriceAscending},
                                                      {"价格从高到低", ListFilter::Sort::PriceDescending},
                                                      {"销量从高到低", ListFilter::Sort::SalesDescending},
                                                      {"佣金比例从高到低", ListFilter::Sort::CommissionDescending}};

int platformSortIndex(ListFilter::Sort sort)
{
    for (int i = 0; i < int(std::size(kPlatformSortEntries)); ++i)
        if (kPlatformSortEntries[i].sort == sort)
            return i;
    return 0;
}

QFrame* skinnedPanel(QWidget* parent, const char* name)
{
    auto* p = new QFrame(parent);
    dressAsSkinnedPanel(p, name);
    return p;
}

} // namespace

MainWindowHooks MainWindowHooks::desktop()
{
    MainWindowHooks h;
    h.message = [](const QString& caption, const QString& text) {
        GuardedApplication::showMessageBox(QMessageBox::NoIcon, caption, text);
    };
    h.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return h;
}

MainWindow::MainWindow(AppServices& services, MainWindowHooks hooks, QWidget* parent)
    : QMainWindow(parent), m_services(services), m_hooks(std::move(hooks)), m_skin(&services.skin()),
      m_settings(&services.settings()), m_thumbnails(&services.thumbnails()), m_favorites(&services.favorites()),
      m_items(&services.items()), m_platform(&services.platform()), m_queries(&services.queries())
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Orvina2010"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(panelFont({QStringLiteral("Tahoma")}, 11));
    m_actions = new WindowActions(*m_settings, this);
    connect(m_actions, &WindowActions::openRequested, this, &MainWindow::openAddress);
    connect(m_actions, &WindowActions::exitRequested, this, &QWidget::close);
    buildControls();
    menuBar()->setObjectName(QStringLiteral("mainMenuBar"));
    menuBar()->setFont(panelFont({QStringLiteral("Arial")}, 14));
    m_menus = new WindowMenus(*m_actions, *m_settings, menuBar(), this, kTitle);
    connect(m_menus, &WindowMenus::restoreRequested, this, &MainWindow::restoreFromTray);
    buildItemMenu();
    m_firstShow = true;

    // A cache folder the program does not use is said once, over the window once it shows.
    if (const QString problem = m_thumbnails->problem(); !problem.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, problem] { m_hooks.message(QStringLiteral("提示"), problem); }, Qt::QueuedConnection);

    // The item list places the preview window, so the hidden preview exists before the list.
    m_preview = new PreviewWindow(*m_thumbnails, this);
    m_preview->setVisible(false);
    buildItemList();
    m_categoryModel = new CategoryModel(this);
    m_itemNote = new ListNote(m_itemView);
    connectCategories();
    connectQueries();
    if (m_platform->dialect().filtersOnThePlatform())
        buildFilterStrip();
    buildShortcuts();
    dressWindow();
}

int MainWindow::previewLeft() const
{
    return m_itemView ? m_itemView->previewLeft() : 0;
}

MainWindow::~MainWindow()
{
    // Closing widgets while the window goes away must not start anything any more. The item list and
    // the category tree go with the members, before the widgets they work on.
    const QList<QObject*> children = findChildren<QObject*>();
    for (QObject* child : children)
        child->blockSignals(true);
    // The item view goes before the preview window it shows pictures in.
    delete m_itemView;
    m_itemView = nullptr;
}

// ---------------------------------------------------------------- the form as designed

void MainWindow::buildControls()
{
    m_clientArea = new QWidget(this);
    m_clientArea->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(m_clientArea);
    m_clientArea->installEventFilter(this);

    m_toolBarPanel = new ToolBarPanel(*m_actions, m_clientArea);

    m_categoryPanel = new CategoryPanel(m_clientArea);
    m_searchBar = new SearchBar(m_clientArea);
    m_searchBar->setSortEntries({QStringLiteral("默认排序"), QStringLiteral("价格从低到高"),
                                 QStringLiteral("价格从高到低"), QStringLiteral("信用从高到低"),
                                 QStringLiteral("销量从高到低")});

    m_listPanel = skinnedPanel(m_clientArea, "listPanel");
    m_sortBar = plainPanel(m_listPanel, "sortBar");
    m_sortBarPicture = new QLabel(m_sortBar);
    m_sortBarPicture->setScaledContents(true);
    m_sortLabel = new QLabel(QStringLiteral("排序切换："), m_sortBar);
    m_sortLabel->setObjectName(QStringLiteral("sortLabel"));
    m_sortLabel->setGeometry(10, 8, 60, 12);
    m_sortLabel->setFont(panelFont({QStringLiteral("新宋体"), QStringLiteral("NSimSun")}, 12));
    auto sortButton = [this](const char* name, int x, int w, const char* caption, const char* hint) {
        auto* b = new PictureButton(m_sortBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromUtf8(caption));
        b->setGeometry(x, 3, w, 19);
        b->setToolTip(QString::fromUtf8(hint));
        return b;
    };
    m_creditSortButton = sortButton("creditSortButton", 68, 42, "信用", "信用升降排序");
    m_priceSortButton = sortButton("priceSortButton", 111, 46, "价格", "价格升降排序");
    m_salesSortButton = sortButton("salesSortButton", 160, 42, "销量", "销量升降排序");
    m_cashBackSortButton = sortButton("cashBackSortButton", 203, 46, "返现", "返现金额升降排序");
    m_backToShopButton = new PictureButton(m_sortBar);
    m_backToShopButton->setObjectName(QStringLiteral("backToShopButton"));
    m_backToShopButton->setText(QStringLiteral("返回"));
    m_backToShopButton->setGeometry(0, 0, 73, 23);
    m_backToShopButton->setVisible(false);

    m_pagePanel = plainPanel(m_clientArea, "pagePanel");
    m_pagePanel->setGeometry(0, 0, 219, 24);
    m_pagePanel->setEnabled(false);
    m_previousPageButton = new QPushButton(QStringLiteral("上一页"), m_pagePanel);
    m_previousPageButton->setObjectName(QStringLiteral("previousPageButton"));
    m_previousPageButton->setGeometry(1, 0, 65, 23);
    m_pageBox = new PageBox(m_pagePanel);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    m_pageBox->setGeometry(69, 0, 81, 20);
    m_pageBox->setFont(panelFont({QStringLiteral("Arial")}, 14));
    m_nextPageButton = new QPushButton(QStringLiteral("下一页"), m_pagePanel);
    m_nextPageButton->setObjectName(QStringLiteral("nextPageButton"));
    m_nextPageButton->setGeometry(153, 0, 65, 23);

    m_firstListingTimer = new QTimer(this);
    m_firstListingTimer->setObjectName(QStringLiteral("firstListingTimer"));
    m_firstListingTimer->setInterval(1000);
    connect(m_firstListingTimer, &QTimer::timeout, this, &MainWindow::firstListing);
    m_frameTimer = new QTimer(this);
    m_frameTimer->setInterval(100);
    connect(m_frameTimer, &QTimer::timeout, this, [this] {
        fitOuterSize();
        if (++m_frameChecks >= 50 || !frameExtent().isEmpty())
            m_frameTimer->stop();
    });
    m_layoutTimer = new QTimer(this);
    m_layoutTimer->setSingleShot(true);
    m_layoutTimer->setInterval(100);
    connect(m_layoutTimer, &QTimer::timeout, this, &MainWindow::writeLayout);

    // Sorting works on the rows on screen; the query controller is connected once it exists.
    connect(m_creditSortButton, &QAbstractButton::clicked, this, [this] { sortBy(0); });
    connect(m_priceSortButton, &QAbstractButton::clicked, this, [this] { sortBy(1); });
    connect(m_salesSortButton, &QAbstractButton::clicked, this, [this] { sortBy(2); });
    connect(m_searchBar, &SearchBar::sortChosen, this, &MainWindow::sortBoxChosen);
}

void MainWindow::buildItemMenu()
{
    m_itemMenu = new QMenu(this);
    m_itemMenu->setObjectName(QStringLiteral("itemMenu"));
    m_similarItemsAction = m_itemMenu->addAction(QStringLiteral("相近商品"));
    m_similarItemsAction->setObjectName(QStringLiteral("similarItemsAction"));
    m_similarItemsSeparator = m_itemMenu->addSeparator();
    m_similarItemsSeparator->setObjectName(QStringLiteral("similarItemsSeparator"));
    m_goToShopAction = m_itemMenu->addAction(QStringLiteral("进入店铺"));
    m_goToShopAction->setObjectName(QStringLiteral("goToShopAction"));
    connect(m_similarItemsAction, &QAction::triggered, this, &MainWindow::similarItems);
    connect(m_goToShopAction, &QAction::triggered, this, &MainWindow::goToShop);
    connect(m_itemMenu, &QMenu::aboutToShow, this, [this] {
        const bool withKeyword = !m_queries->keyword().isEmpty();
        m_similarItemsAction->setVisible(withKeyword);
        m_similarItemsSeparator->setVisible(withKeyword);
    });
}

void MainWindow::dressWindow()
{
    QImage picture;
    if (m_skin->archive().loadBitmap(QStringLiteral("t_top"), picture))
        m_sortBarPicture->setPixmap(QPixmap::fromImage(picture));
    m_toolBarPanel->dress(m_skin->archive());

    resize(900, 650);

    ZipFile& archive = m_skin->archive();
    m_creditSortButton->setStatePictures(archive, QStringLiteral("xin"));
    m_priceSortButton->setStatePictures(archive, QStringLiteral("jia"));
    m_salesSortButton->setStatePictures(archive, QStringLiteral("xiao"));
    m_cashBackSortButton->setStatePictures(archive, QStringLiteral("fan"));
    m_categoryPanel->dress(archive);
    m_searchBar->dress(archive);
    m_backToShopButton->setStatePictures(archive, QStringLiteral("b_shop"));

    GifPicture load;
    if (m_skin->archive().loadGif(QStringLiteral("load"), load)) {
        m_categoryPanel->setLoadingPicture(load.data);
        m_itemNote->setLoadingPicture(load.data);
    }
    m_categoryPanel->showLoading(true); // the tree's top level is read once the window shows

    QPalette sortPalette = m_sortLabel->palette();
    sortPalette.setColor(QPalette::WindowText, QColor(76, 76, 76));
    m_sortLabel->setPalette(sortPalette);
    m_pagePanel->setAutoFillBackground(true);
    QPalette white = m_pagePanel->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    m_pagePanel->setPalette(white);

    fillPageList();
    setWindowTitle(m_settings->captionText());
    m_cashBackSortButton->setVisible(false);
}

// ---------------------------------------------------------------- layout

void MainWindow::layOutControls()
{
    const int CW = m_clientArea->width();
    const int CH = m_clientArea->height();
    m_toolBarPanel->setGeometry(0, 0, CW, 66);
    m_categoryPanel->setGeometry(1, 67, 205, CH - 69);
    m_searchBar->setGeometry(207, 67, CW - 209, 40);
    m_listPanel->setGeometry(207, 108, CW - 209, CH - 132);
    // The strip is docked to the top of the list's panel and the list fills the rest.
    const QRect inner = m_listPanel->contentsRect();
    m_sortBar->setGeometry(inner.x(), inner.y(), inner.width(), 25);
    m_sortBarPicture->setGeometry(0, 0, m_sortBar->width(), m_sortBar->height());
    m_itemView->setGeometry(inner.x(), inner.y() + 25, inner.width(), inner.height() - 25);
    m_pagePanel->setGeometry(CW - m_pagePanel->width() - 5, m_listPanel->y() + m_listPanel->height() + 1, 219, 24);
    m_backToShopButton->move(m_sortBar->width() - 75, m_backToShopButton->y());
    // The list's one column is the list's width less 20: its rows take that width from the list.
    m_itemView->doItemsLayout();
    // Automation reads the places anew once they change after the first listing.
    if (m_layoutWritten)
        m_layoutTimer->start();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_clientArea && event->type() == QEvent::Resize)
        layOutControls();
    // The first exposure comes once the window manager has framed the window; a frame that appears
    // without moving the window announces itself no other way.
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &MainWindow::fitOuterSize, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::updatePreviewAnchor()
{
    if (!m_itemView)
        return;
    m_itemView->setPreviewLeft(m_clientArea->mapToGlobal(QPoint(m_itemView->x(), m_itemView->y())).x() + 290);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // A window manager frames the window after it is mapped: the window moves into its frame then.
    fitOuterSize();
    updatePreviewAnchor();
}

QSize MainWindow::frameExtent() const
{
    // The platform window's own margins: it reads them anew whenever the window manager changes them.
    const QWindow* window = windowHandle();
    const QMargins m = window ? window->frameMargins() : QMargins();
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

void MainWindow::fitOuterSize()
{
    // 900 x 650 is the outer size the window starts at and the least it can be made; the frame the
    // desktop draws comes off the client. The frame is known only once a window manager has framed
    // the window (it reads 0 before the first show), so the size and the centring are applied again
    // when the frame turns out to be larger. The user's resizing leaves the frame as it is; a
    // maximised window's frame is smaller (often without borders), and the window may be told of it
    // before it is told that it is maximised: the least size is reckoned with the largest frame.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QSize frame = frameExtent();
    if (m_appliedFrame.isValid() && frame.width() <= m_appliedFrame.width() &&
        frame.height() <= m_appliedFrame.height()) // an invalid size until the first fit
        return;
    m_appliedFrame = frame;
    const QSize client = QSize(900, 650) - frame;
    setMinimumSize(client);
    QRect outer(QPoint(), QSize(900, 650));
    if (const QScreen* screen = this->screen())
        outer.moveCenter(screen->availableGeometry().center());
    else
        outer.moveTopLeft(frameGeometry().topLeft());
    // Placed by the client area, with the margins just read: the widget's own idea of its frame may
    // not have caught up with the window manager yet.
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    setGeometry(QRect(outer.topLeft() + QPoint(margins.left(), margins.top()), client));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    fitOuterSize();
    if (QWindow* window = windowHandle())
        window->installEventFilter(this); // once: Qt keeps one entry per filter
    // The window manager may tell the frame's size only after every event that follows the mapping:
    // look again for a while, until a frame is seen.
    m_frameChecks = 0;
    m_frameTimer->start();
    updatePreviewAnchor();
    if (m_firstShow) {
        m_firstShow = false;
        m_firstListingTimer->start();
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The preview is a window of its own above every other: it goes when this window is minimised or
    // another program comes to the front.
    if ((event->type() == QEvent::WindowStateChange && isMinimized()) ||
        (event->type() == QEvent::ActivationChange && !isActiveWindow()))
        hidePreview();
    const QSystemTrayIcon* tray = m_menus ? m_menus->trayIcon() : nullptr;
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray && tray->isVisible())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    hidePreview();
}

void MainWindow::hidePreview()
{
    if (m_preview)
        m_preview->hide();
}

// ---------------------------------------------------------------- start-up listing

void MainWindow::firstListing()
{
    m_firstListingTimer->stop();
    // Said once, when the first answers are on screen.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(m_queries, &QueryController::settled, this, [this, once] {
        disconnect(*once);
        writeLayout();
        m_layoutWritten = true;
        Q_EMIT firstListingDone();
    });
    m_queries->firstListing();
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
    controls.insert(QStringLiteral("clientArea"),
                    QJsonArray{m_clientArea->mapToGlobal(QPoint(0, 0)).x(), m_clientArea->mapToGlobal(QPoint(0, 0)).y(),
                               m_clientArea->width(), m_clientArea->height()});
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(controls).toJson());
        f.commit();
    }
}

// ---------------------------------------------------------------- the item list

void MainWindow::buildItemList()
{
    m_itemView = new ItemView(*m_skin, *m_preview, m_listPanel);
    m_itemView->setObjectName(QStringLiteral("itemView"));
    m_itemView->setFrameShape(QFrame::NoFrame);
    m_itemView->setModel(m_items);
    m_itemActions = new ItemActions(
        *m_items, *m_favorites, [this](const QUrl& url) { m_hooks.openUrl(url); }, this);
    connectItemList();
}

void MainWindow::connectItemList()
{
    connectItemActions(*m_itemView, *m_itemActions);
    connect(m_itemView, &ItemView::contextMenuRequested, this, &MainWindow::itemMenuRequested);
    connect(m_itemActions, &ItemActions::errorOccurred, this, &MainWindow::showMessage);
}

void MainWindow::itemMenuRequested(const QModelIndex& index, const QPoint& globalPos)
{
    if (!index.isValid() || index.model() != m_items)
        return;
    // The shop command goes to the shop of the row the menu was opened on.
    m_selectedItem = m_items->item(index.row());
    // An answer without the seller leaves no shop to open.
    m_goToShopAction->setEnabled(!webAddress(m_selectedItem.shopClickUrl).isEmpty());
    m_itemMenu->popup(globalPos);
}

// ---------------------------------------------------------------- the lists the query controller fills

void MainWindow::showMessage(const QString& text)
{
    m_hooks.message(kTitle, text);
}

void MainWindow::fillPageList()
{
    for (int i = 1; i <= 99; ++i)
        m_pageBox->addItem(QString::number(i));
    m_pageBox->setCurrentIndex(0);
}

void MainWindow::connectQueries()
{
    QueryController* queries = m_queries;
    connect(m_searchBar, &SearchBar::searchRequested, queries, &QueryController::search);
    connect(m_previousPageButton, &QPushButton::clicked, queries, &QueryController::previousPage);
    connect(m_nextPageButton, &QPushButton::clicked, queries, &QueryController::nextPage);
    connect(m_pageBox, &QComboBox::activated, this, &MainWindow::pageChosen);
    connect(m_actions, &WindowActions::homeRequested, queries, &QueryController::listHome);
    connect(queries, &QueryController::searchCleared, m_searchBar, &SearchBar::clearSearch);
    connect(m_categoryPanel, &CategoryPanel::favoritesRequested, queries, &QueryController::openFavorites);
    connect(m_backToShopButton, &QAbstractButton::clicked, queries, &QueryController::backFromFavorites);

    connect(queries, &QueryController::listCleared, this, [this] {
        // A new list comes in the platform's order (or the table's, for the favourites), which is the
        // one asked for where the platform sorts.
        m_searchBar->setSortIndex(platformSorts() ? platformSortIndex(m_queries->filter().sort) : 0);
    });
    connect(queries, &QueryController::noteChanged, m_itemNote, &ListNote::setText);
    connect(queries, &QueryController::listLoadingChanged, m_itemNote, &ListNote::setLoading);
    connect(queries, &QueryController::errorOccurred, this, &MainWindow::showMessage);
    connect(queries, &QueryController::retryOffered, m_itemNote, &ListNote::setRetryOffered);
    connect(m_itemNote, &ListNote::retryRequested, queries, &QueryController::reloadPage);
    connect(queries, &QueryController::pageChanged, m_pageBox,
            [this](int page) { m_pageBox->setCurrentIndex(page - 1); });
    connect(queries, &QueryController::pagingEnabledChanged, m_pagePanel, &QWidget::setEnabled);
    connect(queries, &QueryController::favoritesShownChanged, m_backToShopButton, &QWidget::setVisible);
    connect(queries, &QueryController::message, this, &MainWindow::showMessage);
}

// The tree reads a level when a node asks for it, and the controller's answers go into its model.
void MainWindow::connectCategories()
{
    QueryController* queries = m_queries;
    CategoryModel* model = m_categoryModel;
    m_categoryPanel->setModel(model);
    connect(model, &CategoryModel::levelWanted, queries, &QueryController::loadCategories);
    connect(queries, &QueryController::categoryLevelStarted, model, &CategoryModel::startLevel);
    connect(queries, &QueryController::categoryRead, model, &CategoryModel::addCategory);
    connect(queries, &QueryController::categoriesDone, model, &CategoryModel::finishLevel);
    connect(m_categoryPanel, &CategoryPanel::categoryRequested, queries, &QueryController::listCategory);
    // The top level shows the loading picture over the tree; a lower level says so on its node.
    connect(queries, &QueryController::categoryLevelStarted, this, [this](int parent) {
        if (parent == 0)
            m_categoryPanel->showLoading(true);
    });
    connect(queries, &QueryController::categoriesDone, this, [this](int parent) {
        if (parent == 0)
            m_categoryPanel->showLoading(false);
    });
    connect(queries, &QueryController::categoryNoteChanged, m_categoryPanel, &CategoryPanel::setNote);
}

// ---------------------------------------------------------------- the keyboard

void MainWindow::buildShortcuts()
{
    // Each key does what its control does, through the control, so a disabled or hidden control
    // leaves its key idle too.

    m_searchBar->addKeys(this);

    QAction* previousPageAction = addKey(this, "previousPageAction", QKeySequence(Qt::ALT | Qt::Key_Left));
    connect(previousPageAction, &QAction::triggered, this, [this] { clickIfAvailable(m_previousPageButton); });
    m_previousPageButton->setToolTip(withKey(m_previousPageButton->text(), previousPageAction));
    QAction* nextPageAction = addKey(this, "nextPageAction", QKeySequence(Qt::ALT | Qt::Key_Right));
    connect(nextPageAction, &QAction::triggered, this, [this] { clickIfAvailable(m_nextPageButton); });
    m_nextPageButton->setToolTip(withKey(m_nextPageButton->text(), nextPageAction));

    QAction* reloadAction = addKey(this, "reloadAction", QKeySequence::Refresh);
    connect(reloadAction, &QAction::triggered, m_queries, &QueryController::reloadPage);
    m_pageBox->setToolTip(withKey(QStringLiteral("刷新本页"), reloadAction));

    QAction* backAction = addKey(this, "backAction", QKeySequence(Qt::Key_Escape));
    connect(backAction, &QAction::triggered, this, [this] { clickIfAvailable(m_backToShopButton); });
    m_backToShopButton->setToolTip(withKey(QStringLiteral("返回"), backAction));
    // The row keys are the item list's own.
}

void MainWindow::pageChosen()
{
    bool ok = false;
    const int page = m_pageBox->currentText().toInt(&ok);
    m_queries->choosePage(ok ? page : 1);
}

bool MainWindow::platformSorts() const
{
    // The favourites are the table's rows: they are sorted on screen, as the classic lists are.
    return m_platform && m_platform->dialect().filtersOnThePlatform() && !m_queries->favoritesShown();
}

void MainWindow::buildFilterStrip()
{
    // The platform orders the whole result: the sort box names its orders, the credit button goes
    // (it has no such order), and a strip narrows the result to coupons, Tmall and a price range.
    QStringList captions;
    for (const PlatformSortEntry& e : kPlatformSortEntries)
        captions << QString::fromUtf8(e.caption);
    m_searchBar->setSortEntries(captions);
    m_creditSortButton->setVisible(false);
    m_priceSortButton->move(68, m_priceSortButton->y());
    m_salesSortButton->move(117, m_salesSortButton->y());
    const auto place = [](QWidget* w, const char* name, int x, int width) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(x, 3, width, 19);
        w->setFont(panelFont({QStringLiteral("新宋体"), QStringLiteral("NSimSun")}, 12));
    };
    m_couponFilter = new QCheckBox(QStringLiteral("有券"), m_sortBar);
    place(m_couponFilter, "couponFilter", 172, 52);
    m_tmallFilter = new QCheckBox(QStringLiteral("天猫"), m_sortBar);
    place(m_tmallFilter, "tmallFilter", 226, 52);
    auto* priceLabel = new QLabel(QStringLiteral("价格"), m_sortBar);
    place(priceLabel, "priceRangeLabel", 282, 28);
    m_minPriceEdit = new QLineEdit(m_sortBar);
    place(m_minPriceEdit, "minPriceEdit", 310, 52);
    auto* dash = new QLabel(QStringLiteral("-"), m_sortBar);
    place(dash, "priceRangeDash", 364, 8);
    m_maxPriceEdit = new QLineEdit(m_sortBar);
    place(m_maxPriceEdit, "maxPriceEdit", 374, 52);
    for (QLineEdit* edit : {m_minPriceEdit, m_maxPriceEdit}) {
        edit->setValidator(new QIntValidator(0, 100000000, edit));
        edit->setPlaceholderText(QStringLiteral("元"));
        connect(edit, &QLineEdit::returnPressed, this, &MainWindow::applyFilter);
    }
    auto* apply = new QPushButton(QStringLiteral("筛选"), m_sortBar);
    place(apply, "applyFilterButton", 430, 44);
    connect(apply, &QPushButton::clicked, this, &MainWindow::applyFilter);
    connect(m_couponFilter, &QCheckBox::clicked, this, &MainWindow::applyFilter);
    connect(m_tmallFilter, &QCheckBox::clicked, this, &MainWindow::applyFilter);
    // The strip and the platform's orders narrow the platform's lists, not the favourites.
    const QList<QWidget*> strip{m_couponFilter, m_tmallFilter, m_minPriceEdit, m_maxPriceEdit, apply};
    connect(m_queries, &QueryController::favoritesShownChanged, this, [this, strip](bool shown) {
        for (QWidget* w : strip)
            w->setEnabled(!shown);
        m_searchBar->setSortEnabled(!shown);
    });
}

void MainWindow::applyFilter()
{
    ListFilter filter = m_queries->filter();
    filter.couponOnly = m_couponFilter->isChecked();
    filter.tmallOnly = m_tmallFilter->isChecked();
    const auto yuan = [](const QLineEdit* edit) -> std::optional<int> {
        bool ok = false;
        const int value = edit->text().toInt(&ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    };
    filter.minPrice = yuan(m_minPriceEdit);
    filter.maxPrice = yuan(m_maxPriceEdit);
    if (filter.minPrice && filter.maxPrice && *filter.minPrice > *filter.maxPrice) {
        showMessage(QStringLiteral("最低价不能高于最高价"));
        return;
    }
    m_queries->setFilter(filter);
}

void MainWindow::sortOnThePlatform(ListFilter::Sort sort)
{
    ListFilter filter = m_queries->filter();
    filter.sort = sort;
    m_searchBar->setSortIndex(platformSortIndex(sort));
    m_queries->setFilter(filter);
}

void MainWindow::sortBy(quint8 column)
{
    if (platformSorts()) {
        // The price button turns the order over at each press; the platform orders sales one way only.
        if (column == 2) {
            sortOnThePlatform(ListFilter::Sort::SalesDescending);
            return;
        }
        m_sortTag = m_sortTag == 0 ? 1 : 0;
        sortOnThePlatform(m_sortTag == 0 ? ListFilter::Sort::PriceAscending : ListFilter::Sort::PriceDescending);
        return;
    }
    m_sortTag = m_sortTag == 0 ? 1 : 0;
    const bool ascending = m_sortTag == 0;
    m_items->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The sort box shows the entry that names the new order, or nothing where none does (in the
    // favourites of a list the platform sorts, its entries name the platform's orders).
    int named = -1;
    for (const SortEntry& e : kSortEntries)
        if (e.column == column && e.ascending == ascending)
            named = e.index;
    m_searchBar->setSortIndex(m_platform->dialect().filtersOnThePlatform() ? 0 : named);
}

void MainWindow::sortBoxChosen(int index)
{
    if (m_platform->dialect().filtersOnThePlatform()) {
        if (platformSorts() && index >= 0 && index < int(std::size(kPlatformSortEntries)))
            sortOnThePlatform(kPlatformSortEntries[index].sort);
        return;
    }
    // The sort box reorders the rows on screen, as the sort buttons do, without a request.
    switch (index) {
    case 0:
        m_items->sort(-1); // the order of the answer
        break;
    default:
        for (const SortEntry& e : kSortEntries)
            if (e.index == index)
                m_items->sort(e.column, e.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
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
    const QString encoded =
        QString::fromLatin1(RequestSigner::urlEncode(m_settings->site().toCodePage(m_queries->keyword())));
    QString address = m_settings->similarItemsUrl();
    address.replace(QStringLiteral("^Tag^"), encoded);
    openAddress(address);
}

void MainWindow::goToShop()
{
    // The address comes from the platform's answer: it is checked as an item's is.
    if (const QUrl url = webAddress(m_selectedItem.shopClickUrl); !url.isEmpty())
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
