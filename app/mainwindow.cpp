#include "app/mainwindow.h"

#include "api/platformclient.h"
#include "api/platformdialect.h"
#include "api/requestsigner.h"
#include "app/categorypanel.h"
#include "app/guardedapplication.h"
#include "app/itemmenu.h"
#include "app/layoutfile.h"
#include "app/listpanel.h"
#include "app/pagingbar.h"
#include "app/panelparts.h"
#include "app/querycontroller.h"
#include "app/searchbar.h"
#include "app/sharepasswords.h"
#include "app/sortcontroller.h"
#include "app/toolbarpanel.h"
#include "app/windowactions.h"
#include "app/windowmenus.h"
#include "store/itemactions.h"
#include "views/categorymodel.h"
#include "views/itemview.h"
#include "views/listnote.h"
#include "views/previewwindow.h"
#include "views/qrcodewindow.h"

#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QMoveEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

namespace {

const QString kTitle = QStringLiteral("Tessaly淘宝购物平台");
// The outer size the window starts at, and the least it can be made.
constexpr QSize kFirstSize(900, 650);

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
    : QMainWindow(parent), m_services(services), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Orvina2010"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(panelFont({QStringLiteral("Tahoma")}, 11));
    m_actions = new WindowActions(m_services.settings(), this);
    connect(m_actions, &WindowActions::openRequested, this, &MainWindow::openAddress);
    connect(m_actions, &WindowActions::exitRequested, this, &QWidget::close);
    // The item list places the preview window, so the hidden preview exists before the list.
    m_preview = new PreviewWindow(m_services.thumbnails(), this);
    m_preview->setVisible(false);
    buildControls();
    menuBar()->setObjectName(QStringLiteral("mainMenuBar"));
    menuBar()->setFont(panelFont({QStringLiteral("Arial")}, 14));
    const bool withTray =
        m_hooks.systemTrayAvailable ? m_hooks.systemTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    m_menus = new WindowMenus(*m_actions, m_services.settings(), menuBar(), this, kTitle, withTray);
    connect(m_menus, &WindowMenus::restoreRequested, this, &MainWindow::restoreFromTray);
    buildItemMenu();
    m_firstShow = true;

    // A cache folder the program does not use is said once, over the window once it shows.
    if (const QString problem = m_services.thumbnails().problem(); !problem.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, problem] { m_hooks.message(QStringLiteral("提示"), problem); }, Qt::QueuedConnection);

    connectItemList();
    m_categoryModel = new CategoryModel(this);
    connectCategories();
    connectQueries();
    buildShortcuts();
    dressWindow();
}

const Item& MainWindow::selectedItem() const
{
    return m_itemMenu->item();
}

int MainWindow::previewLeft() const
{
    return m_itemView ? m_itemView->previewLeft() : 0;
}

MainWindow::~MainWindow()
{
    // Closing widgets while the window goes away must not start anything any more.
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

    // The paging strip is made before the list so that the keyboard reaches it before the rows.
    m_pagingBar = new PagingBar(m_clientArea);
    const bool platformFilters = m_services.platform().dialect().filtersOnThePlatform();
    m_listPanel = new ListPanel(m_services.skin(), *m_preview, platformFilters, m_clientArea);
    m_itemView = m_listPanel->itemView();
    m_listPanel->setModel(&m_services.items());
    // Today's affiliate search tells no seller's credit: the rows' credit column shows its marks.
    if (m_services.settings().site().platformApi == PlatformApi::Tbk)
        m_itemView->setCreditColumn(ItemView::CreditColumn::ShopMarks);
    m_sorting = new SortController(m_services.items(), m_services.queries(), platformFilters, this);
    m_searchBar->setSortEntries(m_sorting->entries());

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

    connect(m_listPanel, &ListPanel::sortPressed, m_sorting, &SortController::sortBy);
    connect(m_searchBar, &SearchBar::sortChosen, m_sorting, &SortController::choose);
    connect(m_sorting, &SortController::entryShown, m_searchBar, &SearchBar::setSortIndex);
    connect(m_sorting, &SortController::buttonMarked, m_listPanel, &ListPanel::markSortButton);
}

void MainWindow::buildItemMenu()
{
    m_itemMenu = new ItemMenu(this);
    connect(m_itemMenu, &ItemMenu::similarItemsRequested, this, &MainWindow::similarItems);
    connect(m_itemMenu, &ItemMenu::shopRequested, this, [this](const QString& address) {
        if (m_itemActions)
            m_itemActions->openLink(address);
    });
    m_sharePasswords = new SharePasswords(
        m_services.platform(), m_services.settings(),
        [](const QString& text) { QGuiApplication::clipboard()->setText(text); },
        [this] {
            const QueryController& queries = m_services.queries();
            return queries.isWaitingForThePlatform() ? queries.waitEnds() : QDateTime();
        },
        this);
    m_itemMenu->setSharePasswordOffered(m_sharePasswords->available());
    connect(m_itemMenu, &ItemMenu::sharePasswordRequested, this, [this](const Item& item) {
        if (!sharedLink(item.clickUrl).isEmpty())
            m_sharePasswords->copyFor(item);
    });
    // Said beside the pointer, where the menu was: how it goes is no news worth a box.
    connect(m_sharePasswords, &SharePasswords::noted, this,
            [this](const QString& text) { QToolTip::showText(QCursor::pos(), text, m_itemView); });
    connect(m_sharePasswords, &SharePasswords::failed, this, &MainWindow::showMessage);
    connect(m_itemMenu, &ItemMenu::qrCodeRequested, this, [this](const QString& address, const QString& title) {
        const QUrl url = sharedLink(address);
        if (url.isEmpty())
            return;
        // Made when first asked for: most sessions never show one.
        if (!m_qrCodeWindow)
            m_qrCodeWindow = new QrCodeWindow(this);
        m_qrCodeWindow->showCode(url.toString(QUrl::FullyEncoded), title);
    });
}

QUrl MainWindow::sharedLink(const QString& address)
{
    // Passed on only where it would be opened: a link to a host the app folder does not trust is
    // no deal to send to a phone either.
    QString why;
    const QUrl url = m_itemActions ? m_itemActions->trusted(address, &why) : QUrl();
    if (!why.isEmpty())
        m_listPanel->note()->setNotice(QStringLiteral("链接未分享：%1。").arg(why));
    return url;
}

void MainWindow::dressWindow()
{
    m_toolBarPanel->dress(m_services.skin().archive());

    resize(kFirstSize);

    ZipFile& archive = m_services.skin().archive();
    m_categoryPanel->dress(archive);
    m_searchBar->dress(archive);
    m_listPanel->dress(archive);

    GifPicture load;
    if (m_services.skin().archive().loadGif(QStringLiteral("load"), load)) {
        m_categoryPanel->setLoadingPicture(load.data);
        m_listPanel->note()->setLoadingPicture(load.data);
    }
    m_categoryPanel->showLoading(true); // the tree's top level is read once the window shows

    setWindowTitle(m_services.settings().captionText());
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
    // What the window has gained over its first size goes to the keyword edit and the rows' title
    // column.
    const int firstWidth = kFirstSize.width() - (m_appliedFrame.isValid() ? m_appliedFrame.width() : 0);
    m_searchBar->setExtraWidth(CW - firstWidth);
    m_itemView->setExtraWidth(CW - firstWidth);
    m_pagingBar->setGeometry(CW - m_pagingBar->width() - 5, m_listPanel->y() + m_listPanel->height() + 1, 219, 24);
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
    // The first list may be on screen before the window manager has framed the window: automation
    // reads the places anew once the window has moved.
    if (m_layoutWritten)
        m_layoutTimer->start();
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
    const QSize client = kFirstSize - frame;
    setMinimumSize(client);
    QRect outer(QPoint(), kFirstSize);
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
        // The first requests leave as the window first shows: they wait on nothing here, and their
        // answers come while the window paints.
        m_firstShow = false;
        QMetaObject::invokeMethod(this, &MainWindow::firstListing, Qt::QueuedConnection);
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
    // Said once, when the first answers are on screen.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(&m_services.queries(), &QueryController::settled, this, [this, once] {
        disconnect(*once);
        writeLayout();
        m_layoutWritten = true;
        Q_EMIT firstListingDone();
    });
    m_services.queries().firstListing();
}

void MainWindow::writeLayout()
{
    // Automation reads where each control sits on screen (set TESSALY_LAYOUT_FILE); nothing else does.
    const QString path = qEnvironmentVariable("TESSALY_LAYOUT_FILE");
    if (path.isEmpty())
        return;
    writeLayoutFile(path, *this, *m_clientArea);
}

// ---------------------------------------------------------------- the item list

void MainWindow::connectItemList()
{
    m_itemActions = new ItemActions(
        m_services.items(), m_services.favorites(), m_services.settings().site().trustedLinkHosts(),
        [this](const QUrl& url) { m_hooks.openUrl(url); }, this);
    connectItemActions(*m_itemView, *m_itemActions);
    connect(m_itemView, &ItemView::contextMenuRequested, this, &MainWindow::itemMenuRequested);
    connect(m_itemActions, &ItemActions::errorOccurred, this, &MainWindow::showMessage);
    connect(m_itemActions, &ItemActions::linkRefused, m_listPanel->note(), &ListNote::setNotice);
}

void MainWindow::itemMenuRequested(const QModelIndex& index, const QPoint& globalPos)
{
    if (!index.isValid() || index.model() != &m_services.items())
        return;
    m_itemMenu->showFor(m_services.items().item(index.row()), !m_services.queries().keyword().isEmpty(), globalPos);
}

// ---------------------------------------------------------------- the lists the query controller fills

void MainWindow::showMessage(const QString& text)
{
    m_hooks.message(kTitle, text);
}

void MainWindow::connectQueries()
{
    QueryController* queries = &m_services.queries();
    connect(m_searchBar, &SearchBar::searchRequested, queries, &QueryController::search);
    connect(m_pagingBar, &PagingBar::previousRequested, queries, &QueryController::previousPage);
    connect(m_pagingBar, &PagingBar::nextRequested, queries, &QueryController::nextPage);
    connect(m_pagingBar, &PagingBar::pageChosen, queries, &QueryController::choosePage);
    connect(m_pagingBar, &PagingBar::reloadRequested, queries, &QueryController::reloadPage);
    connect(m_actions, &WindowActions::homeRequested, queries, &QueryController::listHome);
    connect(queries, &QueryController::searchCleared, m_searchBar, &SearchBar::clearSearch);
    connect(queries, &QueryController::searchRefused, m_searchBar, &SearchBar::showHint);
    connect(queries, &QueryController::keywordListed, m_categoryPanel, &CategoryPanel::clearChoice);
    connect(queries, &QueryController::captionChanged, m_listPanel, &ListPanel::setCaption);
    connect(m_categoryPanel, &CategoryPanel::favoritesRequested, queries, &QueryController::openFavorites);
    connect(m_listPanel, &ListPanel::backRequested, queries, &QueryController::backFromFavorites);
    connect(m_listPanel, &ListPanel::filterRequested, this, [this](ListFilter filter) {
        filter.sort = m_services.queries().filter().sort;
        m_services.queries().setFilter(filter);
    });
    // The filter strip and the platform's orders narrow the platform's lists, not the favourites.
    if (m_services.platform().dialect().filtersOnThePlatform())
        connect(queries, &QueryController::favoritesShownChanged, this, [this](bool shown) {
            m_listPanel->setFilterEnabled(!shown);
            m_searchBar->setSortEnabled(!shown);
        });
    ListNote* itemNote = m_listPanel->note();
    connect(queries, &QueryController::noteChanged, itemNote, &ListNote::setText);
    connect(queries, &QueryController::noteDetailChanged, itemNote, &ListNote::setDetail);
    connect(queries, &QueryController::listLoadingChanged, itemNote, &ListNote::setLoading);
    connect(queries, &QueryController::errorOccurred, this, &MainWindow::showMessage);
    connect(queries, &QueryController::retryOffered, itemNote, &ListNote::setRetryOffered);
    connect(itemNote, &ListNote::retryRequested, queries, &QueryController::reloadPage);
    connect(queries, &QueryController::clearFiltersOffered, itemNote, &ListNote::setClearFiltersOffered);
    connect(itemNote, &ListNote::clearFiltersRequested, m_listPanel, &ListPanel::clearFilter);
    connect(queries, &QueryController::pageChanged, m_pagingBar, &PagingBar::setPage);
    connect(queries, &QueryController::pageCountChanged, m_pagingBar, &PagingBar::setPageCount);
    connect(queries, &QueryController::pagingEnabledChanged, m_pagingBar, &QWidget::setEnabled);
    connect(queries, &QueryController::favoritesShownChanged, m_listPanel, &ListPanel::setBackVisible);
    connect(queries, &QueryController::message, this, &MainWindow::showMessage);
}

// The tree reads a level when a node asks for it, and the controller's answers go into its model.
void MainWindow::connectCategories()
{
    QueryController* queries = &m_services.queries();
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
    m_pagingBar->addKeys(this);
    m_listPanel->addKeys(this);
    // The row keys are the item list's own.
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
    const QString encoded = QString::fromLatin1(
        RequestSigner::urlEncode(m_services.settings().site().toCodePage(m_services.queries().keyword())));
    QString address = m_services.settings().similarItemsUrl();
    address.replace(QStringLiteral("^Tag^"), encoded);
    openAddress(address);
}

void MainWindow::restoreFromTray()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}
