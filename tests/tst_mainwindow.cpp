// The main window under the offscreen platform, against the local platform: start-up, the lists the
// query controller fills, the commands and the layout. Message boxes and opened addresses are recorded.
#include "api/itemquery.h"
#include "app/guardedapplication.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/querycontroller.h"
#include "foldersnapshot.h"
#include "gatewayprocess.h"
#include "store/errors.h"
#include "store/itemmodel.h"
#include "store/webaddress.h"
#include "views/categorymodel.h"
#include "views/gifanimation.h"
#include "views/pagebox.h"
#include "views/picturebutton.h"
#include "views/previewwindow.h"
#include "views/qrcodewindow.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The program as the tests hold it: make() builds its services and window as the program does,
// m_window-> reaches the window, and reset() tears both down, the window first.
class ProgramHolder {
public:
    void make(const AppFolders& folders, MainWindowHooks hooks)
    {
        m_program.reset();
        m_program = std::make_unique<Program>(folders, std::move(hooks));
    }
    void reset() { m_program.reset(); }
    MainWindow* get() const { return m_program ? &m_program->window() : nullptr; }
    MainWindow* operator->() const { return get(); }
    explicit operator bool() const { return m_program != nullptr; }
    AppServices& services() const { return m_program->services(); }

private:
    std::unique_ptr<Program> m_program;
};

class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    GatewayProcess m_gateway;
    QTemporaryDir m_app;
    QString m_appPath;
    QStringList m_messages;
    QList<QUrl> m_opened;
    ProgramHolder m_window;

    MainWindowHooks recordingHooks()
    {
        MainWindowHooks h;
        h.message = [this](const QString& caption, const QString& text) { m_messages << caption + u'|' + text; };
        h.openUrl = [this](const QUrl& url) { m_opened << url; };
        return h;
    }

    // The window asks the platform without waiting for it. What a test observes is the window once every
    // list and level asked for has been answered, as a user who waits for the list sees it; tests of
    // the waiting itself look at the parts directly.
    void settle() const
    {
        if (m_window && !QTest::qWaitFor([this] { return !m_window->queries().isBusy(); }, 20000))
            qWarning("the window's requests did not end");
    }
    // Input as a user gives it, once the window has shown what was asked for before.
    template <typename... A> void keyClick(A&&... args) const
    {
        settle();
        QTest::keyClick(std::forward<A>(args)...);
    }
    template <typename... A> void mouseClick(A&&... args) const
    {
        settle();
        QTest::mouseClick(std::forward<A>(args)...);
    }
    template <typename... A> void mouseDClick(A&&... args) const
    {
        settle();
        QTest::mouseDClick(std::forward<A>(args)...);
    }
    // The gateway's faults change once the window has had the answers it asked for before.
    template <typename... A> bool addFault(A&&... args) const
    {
        settle();
        return m_gateway.addFault(std::forward<A>(args)...);
    }
    bool clearFaults() const
    {
        settle();
        return m_gateway.clearFaults();
    }
    QList<QJsonObject> calls() const
    {
        settle();
        return m_gateway.platformCalls();
    }
    int requests() const { return static_cast<int>(calls().size()); }
    QJsonObject lastParams() const { return calls().last().value(QStringLiteral("params")).toObject(); }

    // WCAG contrast ratio of two colours, 1 to 21.
    static double contrastOf(const QColor& a, const QColor& b)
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
                if (const QColor c = QColor::fromRgb(image.pixel(x, y));
                    contrastOf(c, from) > contrastOf(farthest, from))
                    farthest = c;
        return farthest;
    }

    // Changes the app folder's site settings until the returned guard goes.
    [[nodiscard]] auto editSite(const std::function<void(SiteSettings&)>& change)
    {
        const QString path = m_appPath + QStringLiteral("data/site.ini");
        const QByteArray original = readFile(path);
        SiteSettings site = SiteSettings::load(m_appPath);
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

    // The window's parts, by the names the window gives them.
    template <class T = QWidget> T* part(const char* name) const
    {
        T* found = m_window->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("the window has no %s", name);
        return found;
    }
    QLineEdit* searchEdit() const { return part<QLineEdit>("searchEdit"); }
    QComboBox* pageBox() const { return part<QComboBox>("pageBox"); }
    QComboBox* sortBox() const { return part<QComboBox>("sortBox"); }
    QListView* itemView() const { return part<QListView>("itemView"); }
    QTreeView* categoryView() const { return part<QTreeView>("categoryView"); }
    PreviewWindow* preview() const { return m_window->findChild<PreviewWindow*>(); }
    // The rows as the item list shows them, and the category tree's nodes.
    ItemModel& itemRows() const { return *qobject_cast<ItemModel*>(itemView()->model()); }
    int rowCount() const
    {
        settle();
        return itemRows().rowCount();
    }
    QString idAtRow(int row) const
    {
        settle();
        return itemRows().item(row).id;
    }
    QAbstractItemModel& categories() const
    {
        settle();
        return *categoryView()->model();
    }
    static Category record(const QModelIndex& node) { return node.data(CategoryModel::RecordRole).value<Category>(); }

    // The item list as it paints now.
    QImage renderItemList() const
    {
        settle();
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        QImage image(itemView()->viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        itemView()->viewport()->render(&image);
        return image;
    }
    QPoint rowTopLeft(int row) const
    {
        settle();
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        return itemView()->visualRect(itemRows().index(row)).topLeft();
    }
    // The row's thumbnail as it paints in shot.
    QImage thumbnailIn(const QImage& shot, int row) const
    {
        return shot.copy(QRect(QPoint(1, 1) + rowTopLeft(row), QSize(80, 80)));
    }
    // Whether the thumbnail shows the mark of a picture that could not be fetched: its pale red ground
    // with "加载失败" drawn on it.
    static bool showsFailedMark(const QImage& thumbnail)
    {
        const auto count = [&thumbnail](const QColor& colour, int tolerance) {
            int n = 0;
            for (int y = 0; y < thumbnail.height(); ++y)
                for (int x = 0; x < thumbnail.width(); ++x) {
                    const QColor c = thumbnail.pixelColor(x, y);
                    n += qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance &&
                         qAbs(c.blue() - colour.blue()) <= tolerance;
                }
            return n;
        };
        return count(QColor(255, 236, 236), 4) > 80 * 80 / 2 && count(QColor(204, 51, 51), 30) > 20;
    }
    // The rows the list's viewport shows whole.
    QList<int> wholeRowsOnScreen() const
    {
        QList<int> rows;
        for (int row = 0; row < rowCount(); ++row)
            if (itemView()->viewport()->rect().contains(itemView()->visualRect(itemRows().index(row))))
                rows << row;
        return rows;
    }

    // ---- real input on the real widgets

    // Opens a drop-down with a click on the box, as a user does; the popup's view, or null when no list shows.
    QAbstractItemView* openPopup(QComboBox* box)
    {
        click(box, box->rect().center());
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
    static void pointAt(QWidget* widget, QPoint pos)
    {
        QTest::mouseMove(widget->window()->windowHandle(), inWindow(widget, pos));
    }
    void click(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton) const
    {
        pointAt(widget, pos);
        mouseClick(widget->window()->windowHandle(), button, Qt::KeyboardModifiers(), inWindow(widget, pos));
    }
    void doubleClick(QWidget* widget, QPoint pos) const
    {
        pointAt(widget, pos);
        mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(), inWindow(widget, pos));
    }
    void press(QWidget* widget) const { click(widget, widget->rect().center()); }
    // A key as the display server sends it: to the window, which hands it to the focused widget after
    // the window's shortcuts have had their look.
    void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        keyClick(m_window->windowHandle(), key, modifiers);
    }
    // Empties the search box and pastes the text into it, as a user does (a typed Tab would leave the box).
    void typeInSearch(const QString& text)
    {
        QLineEdit* edit = searchEdit();
        click(edit, edit->rect().center());
        keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        keyClick(edit, Qt::Key_Delete);
        if (!text.isEmpty()) {
            QGuiApplication::clipboard()->setText(text);
            keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        }
        QCOMPARE(edit->text(), text);
    }
    // A right press on the item list at pos opens its menu; the entry named is chosen there.
    void chooseFromItemMenu(QPoint pos, const char* action)
    {
        auto* menu = part<QMenu>("itemMenu");
        click(itemView()->viewport(), pos, Qt::RightButton);
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 3000));
        click(menu, menu->actionGeometry(part<QAction>(action)).center());
        QTRY_VERIFY(!menu->isVisible());
    }
    // Opens the menu bar's menu of that title with a click on the title, as a user does; null when
    // the bar has no such menu or it does not show.
    QMenu* openMenuBarMenu(const QString& title)
    {
        auto* bar = part<QMenuBar>("mainMenuBar");
        for (QAction* entry : bar->actions()) {
            if (entry->text() != title)
                continue;
            click(bar, bar->actionGeometry(entry).center());
            QMenu* menu = entry->menu();
            return menu && QTest::qWaitFor([menu] { return menu->isVisible(); }, 3000) ? menu : nullptr;
        }
        return nullptr;
    }
    // The captions of a menu's entries, hidden ones too, in its order.
    static QStringList entriesOf(const QMenu* menu)
    {
        QStringList captions;
        for (const QAction* entry : menu->actions())
            captions << entry->text();
        return captions;
    }
    // The number of threads this process runs now.
    static int threadCount()
    {
        return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }
    // Points at an entry of an open drop-down and clicks it.
    void clickEntry(QAbstractItemView* view, int row) const
    {
        click(view->viewport(), view->visualRect(view->model()->index(row, 0)).center());
        QCoreApplication::processEvents();
    }
    // Turns the mouse wheel over the item list, one notch at a time.
    void wheelItemList(int notches)
    {
        settle();
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        QWidget* viewport = itemView()->viewport();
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
        static const QHash<Zone, QPoint> offsets{{Zone::Open, {630, 42}},
                                                 {Zone::Favourite, {630, 68}},
                                                 {Zone::Thumbnail, {40, 40}},
                                                 {Zone::Text, {300, 40}}};
        return rowTopLeft(row) + offsets.value(zone);
    }
    QStringList selectedIds() const
    {
        QStringList ids;
        for (const QModelIndex& i : itemView()->selectionModel()->selectedIndexes())
            ids << idAtRow(i.row());
        return ids;
    }
    int storedFavourites() const
    {
        const QString name = QStringLiteral("count-%1").arg(QRandomGenerator::global()->generate());
        int n = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_appPath + QStringLiteral("data/data.db"));
            if (db.open()) {
                QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM info"), db);
                if (q.next())
                    n = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return n;
    }
    // Removes every favourite through the favourites view, so each test starts from an empty favourites table.
    void forgetFavourites()
    {
        press(part<PictureButton>("favoritesButton"));
        const QStringList ids = m_window->favorites().listedIds();
        for (const QString& id : ids)
            m_window->favorites().remove(id);
        press(part<PictureButton>("backToShopButton"));
        settle();
    }
    // The line an empty list or tree shows, as drawn on it; empty when none shows.
    QString noteText(const QAbstractItemView* view) const
    {
        settle();
        const auto* note = view->viewport()->findChild<QLabel*>(QStringLiteral("emptyListNote"));
        return note && note->isVisible() ? note->text() : QString();
    }
    QString emptyListText() const { return noteText(itemView()); }
    QString emptyTreeText() const { return noteText(categoryView()); }

    // The window, shown, once its first list is done; callers QVERIFY it, so a window that never lists
    // stops the test there.
    [[nodiscard]] bool open()
    {
        m_window.make(AppFolders(m_appPath), recordingHooks());
        m_window->show();
        QSignalSpy done(m_window.get(), &MainWindow::firstListingDone);
        return done.wait(20000);
    }

    // The window on an app folder made in folder for today's affiliate search against gateway (started
    // with --api tbk), shown, once its first list is done.
    [[nodiscard]] bool openTodaysSearch(const GatewayProcess& gateway, const QTemporaryDir& folder)
    {
        if (!makeTodaysSearchFolder(gateway, folder.path()))
            return false;
        m_window.make(AppFolders(folder.path() + u'/'), recordingHooks());
        m_window->show();
        QSignalSpy done(m_window.get(), &MainWindow::firstListingDone);
        return done.wait(20000);
    }

    // The window, shown, without waiting for its first list: for the controls that need none.
    [[nodiscard]] bool showWindow()
    {
        m_window.make(AppFolders(m_appPath), recordingHooks());
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }

    // With the fault cleared, the next page lists its 40 rows: the failed request left nothing behind.
    void nextPageListsAfterTheFault()
    {
        clearFaults();
        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(rowCount(), 40);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        QVERIFY2(m_gateway.start(), qPrintable(m_gateway.error()));
        m_appPath = m_app.path() + u'/';
        QProcess cli;
        cli.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"),
                  {QStringLiteral("make-app-folder"), m_app.path(), QStringLiteral("--gateway"),
                   QString::fromLatin1(m_gateway.host()), QStringLiteral("--app-key"),
                   QString::fromLatin1(GatewayProcess::appKey()), QStringLiteral("--app-secret"),
                   QString::fromLatin1(GatewayProcess::appSecret()), QStringLiteral("--caption"),
                   QStringLiteral("演示标题"), QStringLiteral("--keyword"), QStringLiteral("连衣裙")});
        QVERIFY(cli.waitForFinished(60000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    }

    // Stopped here, inside the suite, so that a sanitizer report of the gateway fails it.
    void cleanupTestCase() { m_gateway.stop(); }

    void init()
    {
        m_messages.clear();
        m_opened.clear();
        clearFaults();
    }
    void cleanup() { m_window.reset(); }

    void startUp()
    {
        m_window.make(AppFolders(m_appPath), recordingHooks());
        QCOMPARE(m_window->windowTitle(), QStringLiteral("演示标题"));
        QVERIFY(part<PictureButton>("cashBackSortButton")->isHidden());
        QVERIFY(part<PictureButton>("backToShopButton")->isHidden());
        QVERIFY(!part<QWidget>("pagePanel")->isEnabled());
        QVERIFY(!part<QWidget>("loadingPanel")->isHidden());
        QCOMPARE(pageBox()->count(), 99);
        QCOMPARE(pageBox()->currentText(), QStringLiteral("1"));
        QCOMPARE(part<QAction>("cacheAction")->isChecked(), false); // the first-run flag file reads false
        QCOMPARE(m_window->queries().keyword(), QStringLiteral("连衣裙"));
        QVERIFY(!m_window->queries().mode());
        // No notification area under this platform: no tray icon, so the window is never hidden.
        QCOMPARE(m_window->findChild<QSystemTrayIcon*>() == nullptr, !QSystemTrayIcon::isSystemTrayAvailable());
        // Every skinned button has its three pictures.
        QVERIFY(!part<PictureButton>("creditSortButton")->statePicture(1).isNull());
        QVERIFY(!part<PictureButton>("creditSortButton")->statePicture(3).isNull());
        QVERIFY(part<PictureButton>("searchButton")->focusPolicy() == Qt::NoFocus);
    }

    // The first requests (the home list, the top level) leave as the window first shows: the events
    // the show posted are enough, no timer has to run out first.
    void firstRequestsLeaveAsTheWindowShows()
    {
        m_window.make(AppFolders(m_appPath), recordingHooks());
        QVERIFY(!m_window->queries().isBusy());
        m_window->show();
        QCoreApplication::sendPostedEvents();
        QVERIFY(m_window->queries().isLoadingList());
        QVERIFY(!m_window->queries().topCategoriesRead());
        QVERIFY(m_window->queries().lastListUrl().contains("&keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99&"));
        QSignalSpy done(m_window.get(), &MainWindow::firstListingDone);
        QVERIFY(done.wait(20000));
        QCOMPARE(rowCount(), 40);
    }

    void layout()
    {
        m_window.make(AppFolders(m_appPath), recordingHooks());
        m_window->show();
        const int CW = part<QWidget>("clientArea")->width(), CH = part<QWidget>("clientArea")->height();
        QCOMPARE(part<PictureButton>("searchButton")->geometry(), QRect(576, 4, 106, 27));
        QCOMPARE(part<QWidget>("listPanel")->geometry(), QRect(207, 108, CW - 209, CH - 132));
        QCOMPARE(part<QWidget>("listPanel")->geometry().bottom() + 1, CH - 24);
        QCOMPARE(part<QWidget>("pagePanel")->geometry(), QRect(CW - 224, CH - 23, 219, 24));
        QCOMPARE(CW - (part<QWidget>("pagePanel")->x() + part<QWidget>("pagePanel")->width()), 5);
        QCOMPARE(part<QWidget>("categoryPanel")->geometry(), QRect(1, 67, 205, CH - 69));
        QCOMPARE(categoryView()->geometry(), QRect(2, 64, 202, part<QWidget>("categoryPanel")->height() - 65));
        QCOMPARE(part<PictureButton>("backToShopButton")->x(), part<QWidget>("sortBar")->width() - 75);
        // The preview's anchor follows the window: 83 pixels right of the list's left edge.
        const int before = m_window->previewLeft();
        QCOMPARE(before, itemView()->mapToGlobal(QPoint(0, 0)).x() + 83);
        m_window->move(m_window->pos() + QPoint(100, 0));
        QTRY_COMPARE(m_window->previewLeft(), before + 100);
    }

    // The window can be maximised and resized down to its first size: the list and the tree grow
    // with it, the page controls stay at the bottom right.
    void windowResizes()
    {
        QVERIFY(open());
        QVERIFY(m_window->windowFlags() & Qt::WindowMaximizeButtonHint);
        const QSize first = m_window->size();
        QCOMPARE(m_window->minimumSize(), first);
        QVERIFY(m_window->maximumSize().width() > 2000 && m_window->maximumSize().height() > 2000);
        const QRect list = itemView()->geometry(), tree = categoryView()->geometry();
        m_window->resize(first + QSize(300, 200));
        QTRY_COMPARE(part<QWidget>("clientArea")->width(), first.width() + 300);
        QCOMPARE(itemView()->width(), list.width() + 300);
        QCOMPARE(itemView()->height(), list.height() + 200);
        QCOMPARE(categoryView()->height(), tree.height() + 200);
        const int CW = part<QWidget>("clientArea")->width(), CH = part<QWidget>("clientArea")->height();
        QCOMPARE(part<QWidget>("pagePanel")->geometry(), QRect(CW - 224, CH - 23, 219, 24));
        // The rows take the list's new width.
        QCOMPARE(itemView()->visualRect(itemRows().index(0)).width(), itemView()->viewport()->width());
        m_window->resize(first - QSize(200, 200)); // no smaller than at first
        QTRY_COMPARE(m_window->size(), first);
    }

    void firstListing()
    {
        const int before = requests();
        QVERIFY(open());
        QCOMPARE(rowCount(), 40);
        QVERIFY(part<QWidget>("loadingPanel")->isHidden());
        QVERIFY(categories().rowCount() >= 30);
        const auto log = calls().mid(before);
        QCOMPARE(log.size() >= 2, true);
        // Both go out at once: either may reach the platform first.
        QStringList firstTwo;
        for (const QJsonObject& call : log.mid(0, 2)) {
            const QJsonObject params = call.value(QStringLiteral("params")).toObject();
            firstTwo << params.value(QStringLiteral("method")).toString() + u' ' +
                            params.value(QStringLiteral("keyword")).toString();
        }
        firstTwo.sort();
        QCOMPARE(firstTwo, (QStringList{QStringLiteral("taobao.itemcats.get "),
                                        QStringLiteral("taobao.taobaoke.items.get 连衣裙")}));
        QVERIFY(!m_window->queries().lastListUrl().isEmpty());
        // The home list is a keyword list: it pages like any other.
        QVERIFY(m_window->queries().mode() == QueryMode::Keyword);
        QVERIFY(part<QWidget>("pagePanel")->isEnabled());
        QCOMPARE(pageBox()->currentText(), QStringLiteral("1"));
        // Thumbnails arrive in the cache and reach the rows.
        QTRY_VERIFY_WITH_TIMEOUT(
            QDir(m_window->thumbnails().folder()).entryList({QStringLiteral("*.jpg")}).size() == 40, 20000);
        // A second show (back from the tray) does not list again.
        const int after = requests();
        m_window->hide();
        m_window->show();
        QTest::qWait(1300);
        QCOMPARE(requests(), after);

        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QCOMPARE(pageBox()->currentText(), QStringLiteral("2"));
        QCOMPARE(rowCount(), 40);
    }

    void searchAndPaging()
    {
        QVERIFY(open());
        // An empty box asks for nothing and says what it wants, by Return and by the search button alike.
        const int before = requests();
        typeInSearch(QString());
        QToolTip::hideText();
        keyClick(searchEdit(), Qt::Key_Return);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("请输入关键字"));
        QToolTip::hideText();
        press(part<PictureButton>("searchButton"));
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("请输入关键字"));
        QVERIFY(searchEdit()->hasFocus());
        QCOMPARE(requests(), before);

        // A search starts at page 1 wherever the list before was.
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        for (int i = 0; i < 4; ++i)
            press(part<QPushButton>("nextPageButton"));
        QCOMPARE(m_window->queries().currentPage(), 5);
        typeInSearch(QStringLiteral("  手 机\t"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(m_window->queries().keyword(), QStringLiteral("手 机"));
        QVERIFY(m_window->queries().mode() == QueryMode::Keyword);
        QCOMPARE(m_window->queries().currentPage(), 1);
        QCOMPARE(pageBox()->currentText(), QStringLiteral("1"));
        QVERIFY(part<QWidget>("pagePanel")->isEnabled());
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("手机"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        QCOMPARE(rowCount(), 40);

        int n = requests();
        press(part<QPushButton>("previousPageButton"));
        QCOMPARE(m_messages, QStringList{QStringLiteral("Tessaly淘宝购物平台|第一页")});
        QCOMPARE(requests(), n);

        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QCOMPARE(pageBox()->currentText(), QStringLiteral("2"));

        // 手机 has 671 items: 17 pages, the last of them 31 rows.
        QAbstractItemView* pages = openPopup(pageBox());
        QVERIFY(pages);
        keyClick(pages, Qt::Key_End);
        keyClick(pages, Qt::Key_Return);
        QTRY_COMPARE(m_window->queries().currentPage(), 17);
        QCOMPARE(rowCount(), 31);
        m_messages.clear();
        n = requests();
        typeKey(Qt::Key_Right, Qt::AltModifier);
        press(part<QPushButton>("nextPageButton"));
        QVERIFY(!part<QPushButton>("nextPageButton")->isEnabled());
        QCOMPARE(requests(), n);
    }

    // The page box offers the pages the result has, as the answer counts them (at most 99): 下一页 is
    // off on the last, and a list that found nothing offers no paging. In both dialects.
    void pagingOffersThePagesThatExist_data()
    {
        QTest::addColumn<QString>("api");
        QTest::newRow("classic") << QStringLiteral("classic");
        QTest::newRow("today's search") << QStringLiteral("tbk");
    }
    void pagingOffersThePagesThatExist()
    {
        QFETCH(QString, api);
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QTemporaryDir folder;
        if (api == u"tbk") {
            QVERIFY2(tbk.start(), qPrintable(tbk.error()));
            QVERIFY(openTodaysSearch(tbk, folder));
        } else
            QVERIFY(open());
        const GatewayProcess& gateway = api == u"tbk" ? tbk : m_gateway;
        const auto lastPageAsked = [&] {
            settle();
            const QList<QJsonObject> log = gateway.platformCalls();
            for (auto c = log.crbegin(); c != log.crend(); ++c)
                if (const QJsonObject p = c->value(QStringLiteral("params")).toObject();
                    p.contains(QStringLiteral("page_no")))
                    return p.value(QStringLiteral("page_no")).toString();
            return QString();
        };
        auto* next = part<QPushButton>("nextPageButton");

        typeInSearch(QStringLiteral("雪纺连衣裙")); // 125 items: four pages
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(rowCount(), 40);
        QCOMPARE(pageBox()->count(), 4);
        QCOMPARE(pageBox()->itemText(3), QStringLiteral("4"));
        QVERIFY(next->isEnabled());
        QAbstractItemView* pages = openPopup(pageBox());
        QVERIFY(pages);
        clickEntry(pages, 3);
        QTRY_COMPARE(lastPageAsked(), QStringLiteral("4"));
        QVERIFY(rowCount() > 0 && rowCount() <= 40);
        QCOMPARE(pageBox()->currentText(), QStringLiteral("4"));
        QVERIFY(!next->isEnabled());
        const int asked = int(gateway.platformCalls().size());
        typeKey(Qt::Key_Right, Qt::AltModifier);
        press(next);
        QCOMPARE(int(gateway.platformCalls().size()), asked);
        // One page back, and 下一页 goes to the last again.
        press(part<QPushButton>("previousPageButton"));
        QCOMPARE(lastPageAsked(), QStringLiteral("3"));
        QVERIFY(next->isEnabled());

        // Nothing found: no page to go to.
        typeInSearch(QStringLiteral("没有这样的商品"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(rowCount(), 0);
        QVERIFY(!part<QWidget>("pagePanel")->isEnabled());
        QCOMPARE(pageBox()->count(), 1);
        // A list that has pages turns paging on again.
        typeInSearch(QStringLiteral("毛衣"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(rowCount(), 40);
        QVERIFY(part<QWidget>("pagePanel")->isEnabled());
        // As many pages as the line above the rows counts items.
        const QRegularExpressionMatch total =
            QRegularExpression(QStringLiteral("共 (\\d+) 件")).match(part<QLabel>("listCaption")->text());
        QVERIFY2(total.hasMatch(), qPrintable(part<QLabel>("listCaption")->text()));
        QCOMPARE(pageBox()->count(), (total.captured(1).toInt() + 39) / 40);
        QVERIFY(pageBox()->count() > 1);
        m_window.reset(); // its workers end before the gateway does
    }

    // A page that could not be listed is not skipped: the box goes back to the page on screen, and
    // 下一页 (or F5, or the note's link) asks for the page that failed. The note tells a server that
    // answered with an error from one that did not answer.
    void failedPageIsNotSkipped_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("next page") << QStringLiteral("next");
        QTest::newRow("F5") << QStringLiteral("F5");
        QTest::newRow("retry link") << QStringLiteral("link");
    }
    void failedPageIsNotSkipped()
    {
        QFETCH(QString, then);
        QVERIFY(open());
        typeInSearch(QStringLiteral("衬衫"));
        keyClick(searchEdit(), Qt::Key_Return);
        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(pageBox()->currentText(), QStringLiteral("2"));

        QVERIFY(addFault("500", "/router/rest", 1));
        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        QCOMPARE(rowCount(), 0);
        QCOMPARE(pageBox()->currentText(), QStringLiteral("2"));
        QVERIFY2(emptyListText().contains(QStringLiteral("服务器返回了错误（HTTP 500）")), qPrintable(emptyListText()));
        QVERIFY(!emptyListText().contains(QStringLiteral("没有应答")));

        if (then == u"next")
            press(part<QPushButton>("nextPageButton"));
        else if (then == u"F5")
            typeKey(Qt::Key_F5);
        else
            click(itemView()->viewport()->findChild<QLabel*>(QStringLiteral("retryLink")),
                  itemView()->viewport()->findChild<QLabel*>(QStringLiteral("retryLink"))->rect().center());
        QTRY_COMPARE(rowCount(), 40);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        QCOMPARE(pageBox()->currentText(), QStringLiteral("3"));
        QCOMPARE(m_window->queries().currentPage(), 3);
    }

    // A line above the rows says what they are: the keyword, the category or the favourites, with the
    // page and the count; listing a category empties the keyword box, and a keyword list leaves no
    // category chosen in the tree.
    void captionSaysWhatIsListed()
    {
        QVERIFY(open());
        auto* caption = part<QLabel>("listCaption");
        QCOMPARE(caption->text(), QStringLiteral("关键字“连衣裙” · 第 1 / 19 页 · 共 738 件"));
        typeInSearch(QStringLiteral("衬衫"));
        keyClick(searchEdit(), Qt::Key_Return);
        press(part<QPushButton>("nextPageButton"));
        settle();
        QCOMPARE(caption->text(), QStringLiteral("关键字“衬衫” · 第 2 / 10 页 · 共 373 件"));
        QVERIFY(caption->isVisible());
        QVERIFY(caption->geometry().bottom() < itemView()->geometry().top());

        const QModelIndex women = categories().index(0, 0);
        QCOMPARE(record(women).name, QStringLiteral("女装"));
        doubleClick(categoryView()->viewport(), categoryView()->visualRect(women).center());
        settle();
        QVERIFY2(caption->text().startsWith(QStringLiteral("分类“女装” · 第 1 / ")), qPrintable(caption->text()));
        QCOMPARE(searchEdit()->text(), QString());
        QVERIFY(categoryView()->selectionModel()->isSelected(women));

        typeInSearch(QStringLiteral("毛衣"));
        keyClick(searchEdit(), Qt::Key_Return);
        settle();
        QCOMPARE(caption->text(), QStringLiteral("关键字“毛衣” · 第 1 / 4 页 · 共 128 件"));
        QVERIFY(!categoryView()->selectionModel()->hasSelection());

        forgetFavourites();
        m_window->favorites().add(*itemRows().itemById(idAtRow(0)));
        mouseClick(part<PictureButton>("favoritesButton"), Qt::LeftButton);
        settle();
        QCOMPARE(caption->text(), QStringLiteral("我的收藏 · 共 1 件"));
        click(itemView()->viewport(), rowTopLeft(0) + QPoint(200, 40));
        typeKey(Qt::Key_Delete);
        QTRY_COMPARE(caption->text(), QStringLiteral("我的收藏 · 共 0 件"));
        mouseClick(part<PictureButton>("backToShopButton"), Qt::LeftButton);
        settle();
        QCOMPARE(caption->text(), QStringLiteral("关键字“毛衣” · 第 1 / 4 页 · 共 128 件"));
        forgetFavourites();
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
        QVERIFY(open());
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        mouseClick(part<QPushButton>("nextPageButton"), Qt::LeftButton);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));

        // Picks the entry `steps` rows below the one shown (above when negative).
        const auto pick = [&](int steps) {
            QAbstractItemView* view = nullptr;
            if (keyboard) {
                pageBox()->setFocus();
                keyClick(pageBox(), Qt::Key_F4);
                view = pageBox()->view();
                QVERIFY(QTest::qWaitFor([view] { return view->isVisible(); }, 3000));
                for (int i = 0; i < std::abs(steps); ++i)
                    keyClick(view, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
                keyClick(view, Qt::Key_Return);
            } else {
                view = openPopup(pageBox());
                QVERIFY(view);
                clickEntry(view, pageBox()->currentIndex() + steps);
            }
            QTRY_VERIFY(!view->isVisible());
        };
        const auto listed = [&](const QString& page) {
            QTRY_COMPARE(lastParams().value(QStringLiteral("page_no")).toString(), page);
            QCOMPARE(pageBox()->currentText(), page);
            QCOMPARE(QString::number(m_window->queries().currentPage()), page);
            QCOMPARE(rowCount(), 40);
        };
        pick(3);
        listed(QStringLiteral("5"));
        pick(-2);
        listed(QStringLiteral("3"));
        mouseClick(part<QPushButton>("nextPageButton"), Qt::LeftButton);
        listed(QStringLiteral("4"));
        // The page shown, picked again, is listed again.
        int n = requests();
        pick(0);
        QTRY_COMPARE(requests(), n + 1);
        listed(QStringLiteral("4"));

        // Closed without a pick (Escape, or a click beside the list), after moving in it: nothing is
        // listed, and the box and the sort order stay as they were.
        QAbstractItemView* sorts = openPopup(sortBox());
        QVERIFY(sorts);
        clickEntry(sorts, 1);
        QTRY_COMPARE(sortBox()->currentIndex(), 1);
        const QString firstRow = idAtRow(0);
        n = requests();
        QAbstractItemView* view = openPopup(pageBox());
        QVERIFY(view);
        keyClick(view, Qt::Key_Down);
        keyClick(view, Qt::Key_Down);
        if (keyboard)
            keyClick(view, Qt::Key_Escape);
        else
            click(searchEdit(), QPoint(5, 5));
        QTRY_VERIFY(!view->isVisible());
        QTest::qWait(200); // a close that lists would have done so by now
        QCOMPARE(requests(), n);
        QCOMPARE(pageBox()->currentText(), QStringLiteral("4"));
        QCOMPARE(sortBox()->currentIndex(), 1);
        QCOMPARE(idAtRow(0), firstRow);
    }

    // The closed box always shows the page listed: the wheel and the keys on it do not move it to a
    // page nobody listed (the arrow keys open its list, where a page is picked).
    void closedPageBoxShowsThePageListed_data()
    {
        QTest::addColumn<QString>("input");
        for (const char* input : {"wheel down", "wheel up", "Down", "Up", "Page Down", "End", "digit"})
            QTest::newRow(input) << QString::fromLatin1(input);
    }
    void closedPageBoxShowsThePageListed()
    {
        QFETCH(QString, input);
        QVERIFY(open());
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        QAbstractItemView* view = openPopup(pageBox());
        QVERIFY(view);
        for (int i = 0; i < 8; ++i)
            keyClick(view, Qt::Key_Down);
        keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("9"));
        // Focused and closed: opened once more and left with Escape.
        view = openPopup(pageBox());
        QVERIFY(view);
        keyClick(view, Qt::Key_Escape);
        QTRY_VERIFY(!view->isVisible());
        QVERIFY(pageBox()->hasFocus());

        const int n = requests();
        if (input.startsWith(u"wheel")) {
            const QPointF at(pageBox()->width() / 2.0, pageBox()->height() / 2.0);
            for (int i = 0; i < 3; ++i) {
                QWheelEvent wheel(at, pageBox()->mapToGlobal(at), QPoint(),
                                  QPoint(0, input.endsWith(u"down") ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(pageBox(), &wheel);
            }
        } else if (input == u"digit") {
            typeKey(Qt::Key_3);
        } else {
            const Qt::Key key = input == u"Down"        ? Qt::Key_Down
                                : input == u"Up"        ? Qt::Key_Up
                                : input == u"Page Down" ? Qt::Key_PageDown
                                                        : Qt::Key_End;
            typeKey(key);
            typeKey(key);
        }
        QTest::qWait(100);
        if (view->isVisible()) { // the keys opened the list: left without a pick
            keyClick(view, Qt::Key_Escape);
            QTRY_VERIFY(!view->isVisible());
        }
        QCOMPARE(pageBox()->currentText(), QStringLiteral("9"));
        QCOMPARE(m_window->queries().currentPage(), 9);
        QCOMPARE(requests(), n);
    }

    // About eight entries beside the box, with a scroll bar, the page shown among them.
    void pageBoxDropsDownAShortList()
    {
        QVERIFY(open());
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        for (int i = 0; i < 4; ++i)
            mouseClick(part<QPushButton>("nextPageButton"), Qt::LeftButton);
        QAbstractItemView* view = openPopup(pageBox());
        QVERIFY(view);
        const int rowHeight = view->visualRect(view->model()->index(0, 0)).height();
        QVERIFY(rowHeight > 0);
        const int shown = view->viewport()->height() / rowHeight;
        QVERIFY2(shown >= 6 && shown <= 10, qPrintable(QStringLiteral("%1 entries shown").arg(shown)));
        QVERIFY(view->verticalScrollBar()->isVisible());
        const QRect popup = view->window()->geometry();
        const QRect box(pageBox()->mapToGlobal(QPoint(0, 0)), pageBox()->size());
        QVERIFY2(popup.top() >= box.bottom() - 2 || popup.bottom() <= box.top() + 2,
                 qPrintable(QStringLiteral("list at y %1-%2, box at y %3-%4")
                                .arg(popup.top())
                                .arg(popup.bottom())
                                .arg(box.top())
                                .arg(box.bottom())));
        QCOMPARE(view->currentIndex().row(), 4);
        QVERIFY(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
        keyClick(view, Qt::Key_Escape);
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
        QVERIFY(open());
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return); // the page box is enabled by a search
        auto* combo = m_window->findChild<QComboBox*>(box);
        QVERIFY(combo);
        QAbstractItemView* view = openPopup(combo);
        QVERIFY(view);
        const QModelIndex pointed = view->model()->index(2, 0);
        pointAt(view->viewport(), view->visualRect(pointed).center());
        QTRY_COMPARE(view->currentIndex().row(), 2);
        const QImage shot = view->viewport()->grab().toImage();
        const QImage lit = shot.copy(view->visualRect(pointed));
        const QImage plain = shot.copy(view->visualRect(view->model()->index(3, 0)));
        const QColor mark = mostFrequentColour(lit);
        QVERIFY2(mark != mostFrequentColour(plain), "the pointed entry is not marked");
        const double contrast = contrastOf(mark, farthestColour(lit, mark));
        QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("text on %1: contrast %2").arg(mark.name()).arg(contrast)));
        keyClick(view, Qt::Key_Escape);
    }

    void blankKeywordListsWithAnEmptyKeyword()
    {
        QVERIFY(open());
        typeInSearch(QStringLiteral("   "));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(m_window->queries().keyword(), QString());
        QVERIFY(m_window->queries().lastListUrl().contains("&keyword=&"));
    }

    // The favourites view and the way back reload page 3 of a search or a category; 首页 then lists
    // the home keyword's first page as a new keyword list: the search box empties, the page box
    // says 1, and 下一页 goes on with the home keyword.
    void homeAndListState_data()
    {
        QTest::addColumn<bool>("category");
        QTest::newRow("search") << false;
        QTest::newRow("category") << true;
    }
    void homeAndListState()
    {
        QFETCH(bool, category);
        QVERIFY(open());
        const QString cid = record(categories().index(0, 0)).cid;
        if (category) {
            doubleClick(categoryView()->viewport(), categoryView()->visualRect(categories().index(0, 0)).center());
        } else {
            typeInSearch(QStringLiteral("衬衫"));
            keyClick(searchEdit(), Qt::Key_Return);
        }
        press(part<QPushButton>("nextPageButton"));
        press(part<QPushButton>("nextPageButton"));
        const auto onPage3 = [&] {
            if (category)
                QCOMPARE(lastParams().value(QStringLiteral("cid")).toString(), cid);
            else
                QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("衬衫"));
            QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        };
        onPage3();

        press(part<PictureButton>("favoritesButton"));
        QVERIFY(!part<PictureButton>("backToShopButton")->isHidden());
        QVERIFY(!part<QWidget>("pagePanel")->isEnabled());
        press(part<PictureButton>("backToShopButton"));
        QVERIFY(part<PictureButton>("backToShopButton")->isHidden());
        QVERIFY(part<QWidget>("pagePanel")->isEnabled());
        onPage3();
        QCOMPARE(pageBox()->currentText(), QStringLiteral("3"));

        press(part<PictureButton>("homeButton"));
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        QCOMPARE(searchEdit()->text(), QString());
        QCOMPARE(pageBox()->currentText(), QStringLiteral("1"));
        QCOMPARE(rowCount(), 40);
        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QVERIFY(!lastParams().contains(QStringLiteral("cid")) ||
                lastParams().value(QStringLiteral("cid")).toString() == u"0");
        QCOMPARE(pageBox()->currentText(), QStringLiteral("2"));
        // The way back from the favourites now returns to the home list's page.
        press(part<PictureButton>("favoritesButton"));
        press(part<PictureButton>("backToShopButton"));
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
    }

    void backBeforeAnySearchReturnsToTheFirstList()
    {
        QVERIFY(open());
        const QByteArray first = m_window->queries().lastListUrl();
        press(part<PictureButton>("favoritesButton"));
        press(part<PictureButton>("backToShopButton"));
        QCOMPARE(rowCount(), 40);
        // Paging now goes on with the home keyword's list.
        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QVERIFY(m_window->queries().lastListUrl() != first);
    }

    void favouritesView()
    {
        QVERIFY(open());
        const QString id = idAtRow(0);
        m_window->favorites().add(*itemRows().itemById(id));
        QCOMPARE(m_messages, QStringList{QStringLiteral("提示|收藏商品成功！")});
        press(part<PictureButton>("favoritesButton"));
        press(part<PictureButton>("favoritesButton")); // twice: nothing is listed twice
        QCOMPARE(rowCount(), 1);
        QCOMPARE(idAtRow(0), id);
        QCOMPARE(m_window->favorites().listedIds(), QStringList{id});
        m_window->favorites().remove(id);
        press(part<PictureButton>("favoritesButton"));
        QCOMPARE(rowCount(), 0);
        QCOMPARE(emptyListText(), QStringLiteral("收藏夹里还没有商品。"));
    }

    // The last favourite removed with its row's button leaves the view empty, and the view says why.
    void removingTheLastFavouriteSaysTheViewIsEmpty()
    {
        QVERIFY(open());
        forgetFavourites();
        m_window->favorites().add(*itemRows().itemById(idAtRow(0)));
        press(part<PictureButton>("favoritesButton"));
        QCOMPARE(rowCount(), 1);
        QCOMPARE(emptyListText(), QString());
        QCoreApplication::processEvents();
        click(itemView()->viewport(), rowPoint(0, Zone::Favourite));
        QCOMPARE(rowCount(), 0);
        QCOMPARE(emptyListText(), QStringLiteral("收藏夹里还没有商品。"));
    }

    void failedFavouritesListingStillShowsTheView()
    {
        QVERIFY(open());
        QFile::rename(m_appPath + QStringLiteral("data/data.db"), m_appPath + QStringLiteral("data/data.db.away"));
        m_window.reset();
        m_window.make(AppFolders(m_appPath), recordingHooks());
        m_window->show();
        press(part<PictureButton>("favoritesButton"));
        // The database's reason in a message box; no exception leaves the button's handler.
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith(QStringLiteral("Tessaly淘宝购物平台|")), qPrintable(m_messages.first()));
        QVERIFY(!part<PictureButton>("backToShopButton")->isHidden());
        QVERIFY(!part<QWidget>("pagePanel")->isEnabled());
        m_window.reset();
        QFile::remove(m_appPath + QStringLiteral("data/data.db"));
        QVERIFY(
            QFile::rename(m_appPath + QStringLiteral("data/data.db.away"), m_appPath + QStringLiteral("data/data.db")));
    }

    void commandsOpenTheirAddresses()
    {
        QVERIFY(open());
        const QString host = QStringLiteral("http://") + QString::fromLatin1(m_gateway.host());
        press(part<PictureButton>("womenswearButton"));
        press(part<PictureButton>("helpButton"));
        press(part<PictureButton>("selectionsButton"));
        // The similar items of the keyword searched last, from the list's menu, which opens on a row only:
        // the keyword has to find something.
        const QPoint row0 = itemView()->visualRect(itemRows().index(0, 0)).center();
        typeInSearch(QStringLiteral("连衣 裙"));
        keyClick(searchEdit(), Qt::Key_Return);
        chooseFromItemMenu(row0, "similarItemsAction");
        typeInSearch(QStringLiteral("连衣裙"));
        keyClick(searchEdit(), Qt::Key_Return);
        chooseFromItemMenu(row0, "similarItemsAction");
        QCOMPARE(m_opened, (QList<QUrl>{QUrl(host + QStringLiteral("/channel/nvzhuang")),
                                        QUrl(host + QStringLiteral("/help/news.asp?/1316.html")),
                                        QUrl(host + QStringLiteral("/help/news.asp?/1308.html")),
                                        QUrl(host + QStringLiteral("/similar?q=%C1%AC%D2%C2%20%C8%B9")),
                                        QUrl(host + QStringLiteral("/similar?q=%C1%AC%D2%C2%C8%B9"))}));
        m_opened.clear();
        // The shop addresses come from the platform's answer: the first row's record stands in for
        // an answer with each address below, and the row's menu reaches the command.
        QVERIFY(rowCount() > 0);
        itemView()->doItemsLayout();
        const QPoint first = rowPoint(0, Zone::Text);
        // The first row again, with the shop address given.
        auto firstRowWithShop = [this, record = itemRows().item(0)](const QString& address) mutable {
            record.shopClickUrl = address;
            itemRows().clear();
            itemRows().append({record});
            itemView()->doItemsLayout();
        };
        // An address that is no web page leaves no shop to open: the entry is offered disabled, and a
        // press on it opens nothing.
        auto* menu = part<QMenu>("itemMenu");
        for (const QString& address : {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
                                       QStringLiteral("http:/etc/passwd"), QString()}) {
            firstRowWithShop(address);
            click(itemView()->viewport(), first, Qt::RightButton);
            QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 3000));
            QVERIFY2(!part<QAction>("goToShopAction")->isEnabled(), qPrintable(address));
            click(menu, menu->actionGeometry(part<QAction>("goToShopAction")).center());
            keyClick(menu, Qt::Key_Escape);
            QTRY_VERIFY(!menu->isVisible());
        }
        QVERIFY(m_opened.isEmpty());
        firstRowWithShop(QString(host + QStringLiteral("/shop/x")));
        chooseFromItemMenu(first, "goToShopAction");
        QCOMPARE(m_opened, QList<QUrl>{QUrl(host + QStringLiteral("/shop/x"))});
    }

    // 手机扫码 on a row's menu shows the row's link as a QR code that a reader reads back to the same
    // link, with the title under it; Escape closes the window, and so does a click in it.
    void rowMenuShowsItsLinkAsAQrCode()
    {
        QVERIFY(open());
        QVERIFY(rowCount() > 0);
        itemView()->doItemsLayout();
        const Item record = itemRows().item(0);
        const QByteArray link = webAddress(record.clickUrl).toEncoded();
        QVERIFY(!link.isEmpty());
        chooseFromItemMenu(rowPoint(0, Zone::Text), "qrCodeAction");
        auto* window = m_window->findChild<QrCodeWindow*>(QStringLiteral("qrCodeWindow"));
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("qrCodeTitle"))->text(), record.title);
        // What the window shows, as a phone's camera would see it.
        const QImage shown = window->findChild<QLabel*>(QStringLiteral("qrCodePicture"))->grab().toImage();
        QVERIFY(shown.width() >= QrCodeWindow::kLeastSide);
        const QString png = m_home.filePath(QStringLiteral("code.png"));
        QVERIFY(shown.save(png));
        QProcess reader;
        reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
        QVERIFY2(reader.waitForFinished(30000), "zbarimg did not finish");
        QCOMPARE(reader.readAllStandardOutput().trimmed(), link);
        keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());

        chooseFromItemMenu(rowPoint(0, Zone::Text), "qrCodeAction");
        QTRY_VERIFY(window->isVisible());
        click(window, window->rect().center());
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(m_opened.isEmpty());

        // A link to a host not trusted for links is passed on no more than it is opened: no code, and
        // the foot of the list says why. The first row's record stands in for such an answer.
        Item foreign = record;
        foreign.clickUrl = QStringLiteral("https://evil.example/phish");
        itemRows().clear();
        itemRows().append({foreign});
        itemView()->doItemsLayout();
        chooseFromItemMenu(rowPoint(0, Zone::Text), "qrCodeAction");
        const auto* notice = itemView()->viewport()->findChild<QLabel*>(QStringLiteral("listNotice"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->isVisible());
        QVERIFY2(notice->text().startsWith(QStringLiteral("链接未分享：")) && notice->text().contains(u"evil.example"),
                 qPrintable(notice->text()));
        QVERIFY(!window->isVisible());
    }

    // 复制淘口令 on a row's menu of today's search puts the text users paste on the clipboard: the title,
    // the price paid, the coupon, and the password the platform made of the row's link (the gateway
    // tells which link a password stands for). The same row again is copied without asking again; a
    // platform that refuses the method says so in words. The classic platform makes no passwords, and
    // its menu offers none.
    void rowMenuCopiesTheSharePassword()
    {
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QTemporaryDir folder;
        QVERIFY(openTodaysSearch(tbk, folder));
        QVERIFY(rowCount() > 0);
        itemView()->doItemsLayout();
        // A row with a coupon, whose link is the coupon's.
        int row = 0;
        while (row < rowCount() && itemRows().item(row).couponInfo.isEmpty())
            ++row;
        QVERIFY(row < rowCount());
        itemView()->scrollTo(itemRows().index(row, 0));
        const Item record = itemRows().item(row);
        const auto passwordCalls = [&tbk] {
            int n = 0;
            for (const QJsonObject& call : tbk.platformCalls())
                n += call.value(QStringLiteral("params")).toObject().value(QStringLiteral("method")).toString() ==
                     u"taobao.tbk.tpwd.create";
            return n;
        };
        QGuiApplication::clipboard()->clear();
        chooseFromItemMenu(rowPoint(row, Zone::Text), "sharePasswordAction");
        QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        const QString text = QGuiApplication::clipboard()->text();
        QVERIFY2(text.startsWith(record.title + u'\n'), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("【券后价】") + record.price + QStringLiteral("元")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("【优惠券】") + record.couponInfo), qPrintable(text));
        static const QRegularExpression passwordForm(QStringLiteral("￥[A-Za-z0-9]{11}￥"));
        const QString password = passwordForm.match(text).captured();
        QVERIFY2(!password.isEmpty(), qPrintable(text));
        const GatewayProcess::Reply link =
            tbk.controlRequest("GET", "/_control/share-password?password=" + QUrl::toPercentEncoding(password));
        QCOMPARE(link.status, 200);
        QCOMPARE(QJsonDocument::fromJson(link.body).object().value(QStringLiteral("url")).toString(),
                 webAddress(record.clickUrl).toString(QUrl::FullyEncoded));
        QCOMPARE(passwordCalls(), 1);

        QGuiApplication::clipboard()->clear();
        chooseFromItemMenu(rowPoint(row, Zone::Text), "sharePasswordAction");
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(passwordCalls(), 1);
        QVERIFY(m_messages.isEmpty());

        // The platform's flow control refuses the next row's request: it is asked again by itself once
        // the second the platform named has passed, and copied then.
        const int other = row == 0 ? 1 : 0;
        QVERIFY(tbk.addFault("ban", "/router/rest", 1, 0, 1));
        QGuiApplication::clipboard()->clear();
        chooseFromItemMenu(rowPoint(other, Zone::Text), "sharePasswordAction");
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->text().isEmpty(), 10000);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(itemRows().item(other).title));
        QCOMPARE(passwordCalls(), 3);
        const QList<QJsonObject> calls = tbk.platformCalls();
        QCOMPARE(calls.at(calls.size() - 2).value(QStringLiteral("error_code")).toInt(), 7);
        QVERIFY(m_messages.isEmpty());
        m_window.reset();

        GatewayProcess denied({QStringLiteral("--api"), QStringLiteral("tbk"), QStringLiteral("--deny"),
                               QStringLiteral("taobao.tbk.tpwd.create")});
        QVERIFY2(denied.start(), qPrintable(denied.error()));
        QTemporaryDir deniedFolder;
        QVERIFY(openTodaysSearch(denied, deniedFolder));
        QGuiApplication::clipboard()->clear();
        chooseFromItemMenu(rowPoint(0, Zone::Text), "sharePasswordAction");
        QTRY_COMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(QStringLiteral("平台拒绝生成淘口令")) &&
                     m_messages.first().contains(QStringLiteral("Insufficient isv permissions")),
                 qPrintable(m_messages.first()));
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        m_window.reset();
        m_messages.clear();

        QVERIFY(open());
        click(itemView()->viewport(), rowPoint(0, Zone::Text), Qt::RightButton);
        auto* menu = part<QMenu>("itemMenu");
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 3000));
        QVERIFY(!part<QAction>("sharePasswordAction")->isVisible());
        keyClick(menu, Qt::Key_Escape);
    }

    // An item's page and its shop open only on a host the app folder trusts for links (here the
    // gateway's own address; the marketplace's by default) and never with a user name in the address:
    // Enter, 去看看 and 进入店铺 open nothing else, and the foot of the list says why. The first row's
    // record stands in for an answer with each address.
    void linksOpenOnTrustedHostsOnly_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason"); // empty: opened
        QTest::newRow("another host") << "http://evil.example/phish"
                                      << QStringLiteral("evil.example 不在可信的主机之列");
        QTest::newRow("protocol-relative") << "//evil.example/steal" << QStringLiteral("不是 http 或 https 地址");
        QTest::newRow("user and password") << "https://user:pw@evil.example/" << QStringLiteral("用户名或密码");
        QTest::newRow("the marketplace's name as the user")
            << "https://item.taobao.com@evil.example/" << QStringLiteral("用户名或密码");
        QTest::newRow("the gateway's host on another port")
            << "http://127.0.0.1:1/click/1" << QStringLiteral("127.0.0.1 是本机或内网地址");
        QTest::newRow("the gateway") << "GATEWAY/click/1" << QString();
    }
    void linksOpenOnTrustedHostsOnly()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        QVERIFY(open());
        address.replace(QStringLiteral("GATEWAY"), QStringLiteral("http://") + QString::fromLatin1(m_gateway.host()));
        QVERIFY(rowCount() > 0);
        Item record = itemRows().item(0);
        record.clickUrl = address;
        record.shopClickUrl = address;
        itemRows().clear();
        itemRows().append({record});
        itemView()->doItemsLayout();
        auto* notice = itemView()->viewport()->findChild<QLabel*>(QStringLiteral("listNotice"));
        QVERIFY(notice);
        QVERIFY(!notice->isVisible());
        m_opened.clear();

        const auto check = [&](const char* how) {
            QCoreApplication::processEvents();
            if (reason.isEmpty()) {
                QCOMPARE(m_opened, QList<QUrl>{QUrl(address)});
                QVERIFY2(!notice->isVisible(), how);
            } else {
                QVERIFY2(m_opened.isEmpty(), how);
                QTRY_VERIFY2(notice->isVisible(), how);
                QVERIFY2(notice->text().contains(reason), qPrintable(notice->text()));
                QVERIFY2(notice->text().startsWith(QStringLiteral("链接未打开")), qPrintable(notice->text()));
            }
            m_opened.clear();
        };
        click(itemView()->viewport(), rowPoint(0, Zone::Text));
        typeKey(Qt::Key_Return);
        check("Enter");
        click(itemView()->viewport(), rowPoint(0, Zone::Open));
        check("去看看");
        if (webAddress(address).isEmpty()) {
            // Not a web address at all: the menu offers no shop to open.
            auto* menu = part<QMenu>("itemMenu");
            click(itemView()->viewport(), rowPoint(0, Zone::Text), Qt::RightButton);
            QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 3000));
            QVERIFY(!part<QAction>("goToShopAction")->isEnabled());
            keyClick(menu, Qt::Key_Escape);
            QTRY_VERIFY(!menu->isVisible());
        } else {
            chooseFromItemMenu(rowPoint(0, Zone::Text), "goToShopAction");
            check("进入店铺");
        }
        // The next list leaves the note behind.
        if (!reason.isEmpty()) {
            typeKey(Qt::Key_F5);
            QTRY_VERIFY(!notice->isVisible());
        }
    }

    // The menu bar's menus and the games menu the tool bar pops up, with their entries, hidden ones too.
    void menusListTheirEntries()
    {
        QVERIFY(showWindow());
        const QList<std::pair<QString, QStringList>> expected{
            {QStringLiteral("系   统(&F)"), {QStringLiteral("退出")}},
            {QStringLiteral("设   置(&S)"), {QStringLiteral("数据缓存")}},
            {QStringLiteral("淘宝快捷通道(&K)"),
             {QStringLiteral("精品女装"), QStringLiteral("精品男装"), QStringLiteral("皇冠店铺")}},
            {QStringLiteral("小游戏(&T)"),
             {QStringLiteral("3366小游戏"), QStringLiteral("4399小游戏"), QStringLiteral("7K7K小游戏")}},
            {QStringLiteral("帮   助(&H)"),
             {QStringLiteral("关于软件"), QStringLiteral("在线帮助"), QStringLiteral("意见反馈"),
              QStringLiteral("返现工具官方")}}};
        QList<std::pair<QString, QStringList>> shown;
        for (const QAction* title : part<QMenuBar>("mainMenuBar")->actions())
            shown.append({title->text(), entriesOf(title->menu())});
        QCOMPARE(shown, expected);
        QCOMPARE(entriesOf(part<QMenu>("gamesMenu")), expected[3].second);
    }

    // The tool bar's buttons from left to right, each where it has always been and in its skin pictures.
    void toolBarButtonsInPlace()
    {
        QVERIFY(showWindow());
        struct Button {
            const char* name;
            const char* caption;
            int x;
            const char* picture;
        };
        const Button expected[] = {
            {"womenswearButton", "女装", 24, "xb_vz"},    {"menswearButton", "男装", 102, "xb_nan"},
            {"crownShopsButton", "皇冠", 181, "xb_huan"}, {"gamesButton", "游戏", 261, "xb_game"},
            {"helpButton", "帮助", 342, "xb_help"},       {"selectionsButton", "精选", 422, "xb_jx"},
            {"homeButton", "首页", 503, "xb_pagehome"},   {"exitButton", "退出", 583, "xb_exit"}};
        const QList<PictureButton*> buttons = part("toolBarPanel")->findChildren<PictureButton*>();
        QCOMPARE(buttons.size(), qsizetype(std::size(expected)));
        const auto skinPicture = [this](const char* base, int state) {
            QImage picture;
            m_window->skin().archive().loadBitmap(QStringLiteral("%1_%2").arg(QString::fromLatin1(base)).arg(state),
                                                  picture);
            return picture;
        };
        const auto asShown = [](const QImage& picture) { return picture.convertToFormat(QImage::Format_RGB32); };
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            PictureButton* button = buttons[qsizetype(i)];
            QCOMPARE(button->objectName(), QString::fromLatin1(expected[i].name));
            QCOMPARE(button->text(), QString::fromUtf8(expected[i].caption));
            QCOMPARE(button->geometry(), QRect(expected[i].x, 2, 65, 60));
            QVERIFY(button->isVisible());
            // The hovered picture is read from the skin when the pointer first comes over the button.
            const QImage hovered = skinPicture(expected[i].picture, 2);
            QVERIFY(!hovered.isNull());
            // The pointer comes over the button from the strip beside it.
            pointAt(button->parentWidget(), QPoint(2, 1));
            pointAt(button, QPoint(30, 30));
            QTRY_COMPARE(asShown(button->grab().toImage()), asShown(hovered));
            for (int state = 1; state <= 3; ++state) {
                const QImage picture = skinPicture(expected[i].picture, state);
                QVERIFY(!picture.isNull());
                QCOMPARE(button->statePicture(state), picture);
            }
        }
    }

    // Each link is one command: its tool-bar button and its menu entry are the same action, shown with
    // the captions below; a click on either opens its address once. Hidden entries are in their menu,
    // out of sight.
    void linksOpenFromTheirButtonAndTheirEntry_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("button"); // object name; empty: no button
        QTest::addColumn<QString>("buttonCaption");
        QTest::addColumn<QString>("menu"); // the menu bar's; empty: no entry
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("opens"); // the path at the gateway

        const QString links = QStringLiteral("淘宝快捷通道(&K)"), games = QStringLiteral("小游戏(&T)"),
                      help = QStringLiteral("帮   助(&H)");
        QTest::newRow("womenswear") << "womenswearAction"
                                    << "womenswearButton"
                                    << "女装" << links << "精品女装" << true << "/channel/nvzhuang";
        QTest::newRow("menswear") << "menswearAction"
                                  << "menswearButton"
                                  << "男装" << links << "精品男装" << true << "/channel/nanzhuang";
        QTest::newRow("crown shops") << "crownShopsAction"
                                     << "crownShopsButton"
                                     << "皇冠" << links << "皇冠店铺" << true << "/channel/huangguan";
        QTest::newRow("3366") << "game3366Action"
                              << ""
                              << "" << games << "3366小游戏" << true << "/games/3366/";
        QTest::newRow("4399") << "game4399Action"
                              << ""
                              << "" << games << "4399小游戏" << true << "/games/4399/";
        QTest::newRow("7k7k") << "game7k7kAction"
                              << ""
                              << "" << games << "7K7K小游戏" << true << "/games/7k7k/";
        QTest::newRow("online help") << "helpAction"
                                     << "helpButton"
                                     << "帮助" << help << "在线帮助" << true << "/help/news.asp?/1316.html";
        QTest::newRow("selections") << "selectionsAction"
                                    << "selectionsButton"
                                    << "精选"
                                    << ""
                                    << "" << true << "/help/news.asp?/1308.html";
        QTest::newRow("about") << "aboutAction"
                               << ""
                               << "" << help << "关于软件" << false << "";
        QTest::newRow("feedback") << "feedbackAction"
                                  << ""
                                  << "" << help << "意见反馈" << false << "";
        QTest::newRow("cash-back tool") << "cashBackToolAction"
                                        << ""
                                        << "" << help << "返现工具官方" << false << "";
    }
    void linksOpenFromTheirButtonAndTheirEntry()
    {
        QFETCH(QString, action);
        QFETCH(QString, button);
        QFETCH(QString, buttonCaption);
        QFETCH(QString, menu);
        QFETCH(QString, entry);
        QFETCH(bool, visible);
        QFETCH(QString, opens);
        QVERIFY(showWindow());
        const QList<QUrl> once{QUrl(QStringLiteral("http://") + QString::fromLatin1(m_gateway.host()) + opens)};
        auto* command = part<QAction>(qPrintable(action));
        QCOMPARE(command->isVisible(), visible);

        if (!button.isEmpty()) {
            auto* picture = part<PictureButton>(qPrintable(button));
            QCOMPARE(picture->text(), buttonCaption);
            QVERIFY(picture->isVisible());
            press(picture);
            QCOMPARE(m_opened, once);
            m_opened.clear();
        }
        if (!menu.isEmpty()) {
            QMenu* opened = openMenuBarMenu(menu);
            QVERIFY(opened);
            const QList<QAction*> entries = opened->actions();
            QVERIFY(entries.contains(command));
            QCOMPARE(command->text(), entry);
            if (visible) {
                click(opened, opened->actionGeometry(command).center());
                QTRY_VERIFY(!opened->isVisible());
                QCOMPARE(m_opened, once);
            } else {
                QVERIFY(opened->actionGeometry(command).isEmpty());
                keyClick(opened, Qt::Key_Escape);
                QTRY_VERIFY(!opened->isVisible());
                QVERIFY(m_opened.isEmpty());
            }
        }
    }

    // The tool bar's commands that open no address: 游戏 pops up the games, which the keyboard picks
    // from; 首页 lists the home keyword's first page; 退出 and 系统's 退出 close the window.
    void gamesHomeAndExit()
    {
        QVERIFY(open());
        auto* games = part<QMenu>("gamesMenu");
        press(part<PictureButton>("gamesButton"));
        QTRY_VERIFY(games->isVisible());
        const QList<QAction*> gameEntries = games->actions();
        QCOMPARE(gameEntries, (QList<QAction*>{part<QAction>("game3366Action"), part<QAction>("game4399Action"),
                                               part<QAction>("game7k7kAction")}));
        keyClick(games, Qt::Key_Down);
        keyClick(games, Qt::Key_Down);
        keyClick(games, Qt::Key_Return);
        QTRY_VERIFY(!games->isVisible());
        QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("http://") + QString::fromLatin1(m_gateway.host()) +
                                            QStringLiteral("/games/4399/"))});

        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("女装"));
        const int before = requests();
        press(part<PictureButton>("homeButton"));
        QCOMPARE(rowCount(), 40);
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("连衣裙"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("1"));
        QVERIFY(requests() > before);
        QVERIFY(searchEdit()->text().isEmpty());

        // Closing the last window would end the application, which the test runs in.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        const auto quitting = qScopeGuard([] { QGuiApplication::setQuitOnLastWindowClosed(true); });
        press(part<PictureButton>("exitButton"));
        QTRY_VERIFY(!m_window->isVisible());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QMenu* system = openMenuBarMenu(QStringLiteral("系   统(&F)"));
        QVERIFY(system);
        QVERIFY(system->actions().contains(part<QAction>("exitAction")));
        click(system, system->actionGeometry(part<QAction>("exitAction")).center());
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(m_opened.size(), 1);
    }

    // The program closed while its list's thumbnails are still arriving: the workers stop before
    // anything their reports reach goes, and no report reaches a window that has gone. The cache
    // folder goes too, as the flag asks.
    void closesWhileThumbnailsArrive()
    {
        const QString temp = m_appPath + QStringLiteral("temp");
        QDir(temp).removeRecursively();
        // The first pictures come at once, the rest late.
        QVERIFY(addFault("latency", "/pic/", 0, 4, 400));
        m_window.make(AppFolders(m_appPath), recordingHooks());
        QVERIFY(!m_window->settings().cacheEnabled());
        // A row's picture changes when a finished thumbnail reaches the model.
        QSignalSpy ready(&m_window->items(), &QAbstractItemModel::dataChanged);
        m_window->show();
        QVERIFY(ready.wait(20000));
        QVERIFY(m_window->thumbnails().runningFetchers() > 0);
        m_window.reset();
        QVERIFY(!QFileInfo::exists(temp));
        QVERIFY(m_messages.isEmpty());
    }

    void rightPressCopiesTheRowAndOpensThePopup()
    {
        QVERIFY(open());
        itemView()->doItemsLayout();
        QCoreApplication::processEvents();
        auto* menu = part<QMenu>("itemMenu");
        click(itemView()->viewport(), rowPoint(0, Zone::Text), Qt::RightButton);
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 3000));
        const QString first = idAtRow(0);
        QCOMPARE(m_window->selectedItem().id, first);
        QVERIFY(part<QAction>("similarItemsAction")->isVisible());
        keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        // A left press leaves it alone.
        click(itemView()->viewport(), rowPoint(1, Zone::Text));
        QCOMPARE(m_window->selectedItem().id, first);
        // Empty space opens no menu and keeps the last item: the menu acts on the row under the pointer
        // only. A blank search lists nothing and leaves no keyword.
        typeInSearch(QStringLiteral("   "));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(rowCount(), 0);
        click(itemView()->viewport(), itemView()->viewport()->rect().center(), Qt::RightButton);
        QVERIFY(!QTest::qWaitFor([menu] { return menu->isVisible(); }, 500));
        QCOMPARE(m_window->selectedItem().id, first);
        // The home list is a search for the home keyword: on a row, the similar items entry shows again.
        press(part<PictureButton>("homeButton"));
        QCOMPARE(rowCount(), 40);
        QCoreApplication::processEvents();
        click(itemView()->viewport(), rowPoint(1, Zone::Text), Qt::RightButton);
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 3000));
        QCOMPARE(m_window->selectedItem().id, idAtRow(1));
        QVERIFY(part<QAction>("similarItemsAction")->isVisible());
        QVERIFY(part<QAction>("similarItemsSeparator")->isVisible());
        keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }

    void categoryPresses()
    {
        QVERIFY(open());
        const QModelIndex top = categories().index(0, 0);
        const QString cid = record(top).cid;
        QWidget* tree = categoryView()->viewport();
        const auto at = [this](const QModelIndex& node) { return categoryView()->visualRect(node).center(); };
        int n = requests();
        click(tree, at(top), Qt::RightButton);
        QCOMPARE(lastParams().value(QStringLiteral("parent_cid")).toString(), cid);
        QVERIFY(categories().rowCount(top) > 0);
        QVERIFY(categoryView()->isExpanded(top));
        QVERIFY(record(top).loaded);
        n = requests();
        click(tree, at(top)); // collapses, fetches nothing
        QCOMPARE(requests(), n);
        QVERIFY(!categoryView()->isExpanded(top));
        // A double-click: the first press toggles, the second lists and leaves the node open.
        const QModelIndex child = categories().index(0, 0, top);
        click(tree, at(top));
        QVERIFY(categoryView()->isExpanded(top));
        doubleClick(tree, at(child));
        // The child's level and its list go out together, in either order.
        const QList<QJsonObject> log = calls();
        const auto list = std::find_if(log.crbegin(), log.crend(), [](const QJsonObject& c) {
            return c.value(QStringLiteral("params")).toObject().contains(QStringLiteral("page_no"));
        });
        QVERIFY(list != log.crend());
        QCOMPARE(list->value(QStringLiteral("params")).toObject().value(QStringLiteral("cid")).toString(),
                 record(child).cid);
        QVERIFY(m_window->queries().mode() == QueryMode::Category);
        QVERIFY(categoryView()->isExpanded(child) || categories().rowCount(child) == 0);
        QVERIFY(part<QWidget>("pagePanel")->isEnabled());
    }

    // The order chosen holds for every page and list until the user changes it: the next page, a new
    // search, the favourites and the way back all come in it, and the box and the buttons show it.
    void sortHoldsAcrossPagesAndLists()
    {
        QVERIFY(open());
        forgetFavourites();
        for (int row = 0; row < 5; ++row)
            m_window->favorites().add(*itemRows().itemById(idAtRow(row)));
        const auto sortedBy = [&](quint8 column, bool ascending) {
            QList<qint32> keys;
            for (int r = 0; r < rowCount(); ++r)
                keys << ItemModel::sortKey(*itemRows().itemById(idAtRow(r)), column);
            return keys.size() > 1 &&
                   (ascending ? std::is_sorted(keys.begin(), keys.end()) : std::is_sorted(keys.rbegin(), keys.rend()));
        };
        const auto marked = [&] {
            QStringList names;
            for (const char* name : {"creditSortButton", "priceSortButton", "salesSortButton"})
                if (part<PictureButton>(name)->isMarked())
                    names << QString::fromLatin1(name);
            return names.join(u' ');
        };
        QAbstractItemView* view = openPopup(sortBox());
        QVERIFY(view);
        clickEntry(view, 1); // 价格从低到高
        QVERIFY(sortedBy(1, true));
        QCOMPARE(marked(), QStringLiteral("priceSortButton"));
        QCOMPARE(part<PictureButton>("priceSortButton")->currentState(), int(PictureButton::Pressed));

        const auto holds = [&](const char* step) {
            QVERIFY2(sortedBy(1, true), step);
            QCOMPARE(sortBox()->currentText(), QStringLiteral("价格从低到高"));
            QCOMPARE(marked(), QStringLiteral("priceSortButton"));
        };
        press(part<QPushButton>("nextPageButton"));
        holds("next page");
        typeInSearch(QStringLiteral("手机"));
        keyClick(searchEdit(), Qt::Key_Return);
        holds("new search");
        mouseClick(part<PictureButton>("favoritesButton"), Qt::LeftButton);
        QCOMPARE(rowCount(), 5);
        holds("favourites");
        mouseClick(part<PictureButton>("backToShopButton"), Qt::LeftButton);
        holds("back");

        // The box's entry marks its button.
        view = openPopup(sortBox());
        QVERIFY(view);
        clickEntry(view, 4); // 销量从高到低
        QVERIFY(sortedBy(2, false));
        QCOMPARE(marked(), QStringLiteral("salesSortButton"));
        // A button's first press gives its own first order whatever the order before was; its next
        // press turns it round, and the box follows, also to the orders only the buttons make.
        const struct {
            const char* button;
            quint8 column;
            bool ascending;
            const char* named;
        } presses[] = {{"priceSortButton", 1, true, "价格从低到高"},   {"priceSortButton", 1, false, "价格从高到低"},
                       {"creditSortButton", 0, false, "信用从高到低"}, {"creditSortButton", 0, true, "信用从低到高"},
                       {"salesSortButton", 2, false, "销量从高到低"},  {"salesSortButton", 2, true, "销量从低到高"}};
        for (const auto& p : presses) {
            press(part<PictureButton>(p.button));
            QVERIFY2(sortedBy(p.column, p.ascending), p.named);
            QCOMPARE(sortBox()->currentText(), QString::fromUtf8(p.named));
            QCOMPARE(marked(), QString::fromLatin1(p.button));
        }
        // 默认排序: the answer's order, no button marked, and it holds for the next page too.
        view = openPopup(sortBox());
        QVERIFY(view);
        clickEntry(view, 0);
        QCOMPARE(marked(), QString());
        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(sortBox()->currentText(), QStringLiteral("默认排序"));
        QCOMPARE(marked(), QString());
        forgetFavourites();
    }

    void sortBoxReordersWithoutARequest()
    {
        QVERIFY(open());
        QStringList answer;
        for (int r = 0; r < rowCount(); ++r)
            answer << idAtRow(r);
        const int n = requests();
        const auto choose = [this](int entry) {
            QAbstractItemView* view = openPopup(sortBox());
            QVERIFY(view);
            clickEntry(view, entry);
            QTRY_VERIFY(!view->isVisible());
        };
        choose(1);
        QList<qint32> prices;
        for (int r = 0; r < rowCount(); ++r)
            prices << ItemModel::wholePrice(itemRows().itemById(idAtRow(r))->price);
        QVERIFY(std::is_sorted(prices.begin(), prices.end()));
        choose(0);
        QStringList back;
        for (int r = 0; r < rowCount(); ++r)
            back << idAtRow(r);
        QCOMPARE(back, answer);
        QCOMPARE(requests(), n);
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
        QVERIFY(open());
        // libcurl tries a request again once when a kept-alive connection dies under it.
        QVERIFY(addFault(kind, "/router/rest", 2));
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(rowCount(), 0); // nothing read, nothing shown, no message
        QVERIFY(m_messages.isEmpty());
        nextPageListsAfterTheFault();
    }

    // The platform takes the list request and never answers (the gateway holds it for minutes):
    // the loader's total time-out ends it, and the window goes on as after the other faults.
    void hangEndsAtTheTotalTimeOut()
    {
        // A time-out short enough for a test, in this window's site settings only.
        const auto restore = editSite([](SiteSettings& site) { site.totalTimeoutMs = 1500; });
        QVERIFY(open());
        QCOMPARE(rowCount(), 40);

        QVERIFY(addFault("hang", "/router/rest", 1));
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(calls().last().value(QStringLiteral("fault")).toString(), QStringLiteral("hang"));
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("女装"));
        QCOMPARE(rowCount(), 0);
        QVERIFY2(emptyListText().contains(QStringLiteral("服务器")), qPrintable(emptyListText()));
        QVERIFY(m_messages.isEmpty());

        nextPageListsAfterTheFault();
        QVERIFY(calls().last().value(QStringLiteral("fault")).isUndefined());
    }

    // Where the platform orders and narrows the whole result (today's affiliate search), the sort buttons,
    // the sort box and the filter strip ask it, as the user presses them, from the first page, and paging
    // keeps what was asked; the platform has no order by credit, so none is offered.
    void todaysSearchSortsAndFiltersOnThePlatform()
    {
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QTemporaryDir folder;
        QVERIFY(openTodaysSearch(tbk, folder));
        const auto sent = [this, &tbk](const char* name) {
            settle();
            const QList<QJsonObject> log = tbk.platformCalls();
            const auto list = std::find_if(log.crbegin(), log.crend(), [](const QJsonObject& c) {
                return c.value(QStringLiteral("params")).toObject().contains(QStringLiteral("page_no"));
            });
            return list == log.crend()
                       ? QString()
                       : list->value(QStringLiteral("params")).toObject().value(QString::fromLatin1(name)).toString();
        };
        QVERIFY(!part<QWidget>("creditSortButton")->isVisibleTo(m_window.get()));
        QStringList entries;
        for (int i = 0; i < sortBox()->count(); ++i)
            entries << sortBox()->itemText(i);
        QVERIFY2(!entries.join(u' ').contains(QStringLiteral("信用")), qPrintable(entries.join(u' ')));

        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(sent("page_no"), QStringLiteral("2"));
        press(part<PictureButton>("salesSortButton"));
        QCOMPARE(sent("sort"), QStringLiteral("total_sales_des"));
        QCOMPARE(sent("page_no"), QStringLiteral("1"));
        QCOMPARE(sortBox()->currentText(), QStringLiteral("销量从高到低"));
        QVERIFY(part<PictureButton>("salesSortButton")->isMarked());
        // The price button's first press asks for low to high, whatever the order before; the next
        // turns it round.
        press(part<PictureButton>("priceSortButton"));
        QCOMPARE(sent("sort"), QStringLiteral("final_promotion_price_asc"));
        QVERIFY(part<PictureButton>("priceSortButton")->isMarked());
        QVERIFY(!part<PictureButton>("salesSortButton")->isMarked());
        press(part<PictureButton>("priceSortButton"));
        QCOMPARE(sent("sort"), QStringLiteral("final_promotion_price_des"));
        QCOMPARE(sortBox()->currentText(), QStringLiteral("价格从高到低"));

        QAbstractItemView* view = openPopup(sortBox());
        QVERIFY(view);
        clickEntry(view, 1); // 价格从低到高
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(sent("sort"), QStringLiteral("final_promotion_price_asc"));

        click(part<QCheckBox>("couponFilter"), QPoint(8, 9));
        QCOMPARE(sent("has_coupon"), QStringLiteral("true"));
        click(part<QLineEdit>("maxPriceEdit"), QPoint(10, 9));
        QTest::keyClicks(part<QLineEdit>("maxPriceEdit"), QStringLiteral("120"));
        keyClick(part<QLineEdit>("maxPriceEdit"), Qt::Key_Return);
        QCOMPARE(sent("end_price"), QStringLiteral("120"));
        QCOMPARE(sent("sort"), QStringLiteral("final_promotion_price_asc"));
        QCOMPARE(rowCount(), 40);
        for (int row = 0; row < rowCount(); ++row) {
            const Item* item = itemRows().itemById(idAtRow(row));
            QVERIFY(item && !item->couponInfo.isEmpty() && item->price.toDouble() <= 120);
        }
        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(sent("page_no"), QStringLiteral("2"));
        QCOMPARE(sent("sort"), QStringLiteral("final_promotion_price_asc"));
        QCOMPARE(sent("has_coupon"), QStringLiteral("true"));
        QCOMPARE(sent("end_price"), QStringLiteral("120"));
        QCOMPARE(sortBox()->currentText(), QStringLiteral("价格从低到高"));
        m_window.reset(); // its workers end before the gateway does
    }

    // A search that finds nothing under the strip's filters says that they narrow it and offers to
    // clear them: the link empties the strip and lists the same keyword without them, in the same order.
    void filtersThatFindNothingOfferToClear()
    {
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QTemporaryDir folder;
        QVERIFY(openTodaysSearch(tbk, folder));
        const auto sentParams = [&] {
            settle();
            return tbk.platformCalls().last().value(QStringLiteral("params")).toObject();
        };
        press(part<PictureButton>("salesSortButton"));
        click(part<QCheckBox>("tmallFilter"), QPoint(8, 9));
        click(part<QLineEdit>("minPriceEdit"), QPoint(10, 9));
        QTest::keyClicks(part<QLineEdit>("minPriceEdit"), QStringLiteral("1"));
        click(part<QLineEdit>("maxPriceEdit"), QPoint(10, 9));
        QTest::keyClicks(part<QLineEdit>("maxPriceEdit"), QStringLiteral("2"));
        keyClick(part<QLineEdit>("maxPriceEdit"), Qt::Key_Return);
        QCOMPARE(sentParams().value(QStringLiteral("end_price")).toString(), QStringLiteral("2"));
        QCOMPARE(rowCount(), 0);
        QVERIFY2(emptyListText().contains(QStringLiteral("在筛选条件（天猫、价格 1–2 元）下没有找到商品")),
                 qPrintable(emptyListText()));
        auto* clear = itemView()->viewport()->findChild<QLabel*>(QStringLiteral("clearFiltersLink"));
        QVERIFY(clear && clear->isVisible());
        QVERIFY(!itemView()->viewport()->findChild<QLabel*>(QStringLiteral("retryLink"))->isVisible());

        click(clear, clear->rect().center());
        QTRY_COMPARE(rowCount(), 40);
        const QJsonObject params = sentParams();
        QVERIFY(!params.contains(QStringLiteral("is_tmall")));
        QVERIFY(!params.contains(QStringLiteral("end_price")) && !params.contains(QStringLiteral("start_price")));
        QCOMPARE(params.value(QStringLiteral("sort")).toString(), QStringLiteral("total_sales_des"));
        QVERIFY(!part<QCheckBox>("tmallFilter")->isChecked());
        QCOMPARE(part<QLineEdit>("minPriceEdit")->text(), QString());
        QVERIFY(!clear->isVisible());
        // Without filters, nothing found is only that.
        typeInSearch(QStringLiteral("没有这样的商品"));
        keyClick(searchEdit(), Qt::Key_Return);
        QVERIFY2(!emptyListText().contains(QStringLiteral("筛选")), qPrintable(emptyListText()));
        QVERIFY(!clear->isVisible());
        m_window.reset(); // its workers end before the gateway does
    }

    // A price the platform does not take is refused in the strip itself, in words, before anything is
    // asked; Return in a price box does what 筛选 does.
    void priceBeyondWhatThePlatformTakesIsRefused_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("price");
        QTest::addColumn<bool>("byButton");
        QTest::addColumn<QString>("said");
        const QString tooLarge = QStringLiteral("价格请填写 0 到 100000000 之间的整数（元）");
        QTest::newRow("top price, Return") << "maxPriceEdit"
                                           << "999999999" << false << tooLarge;
        QTest::newRow("top price, 筛选") << "maxPriceEdit"
                                         << "999999999" << true << tooLarge;
        QTest::newRow("lowest price, twelve digits") << "minPriceEdit"
                                                     << "100000000000" << false << tooLarge;
    }
    void priceBeyondWhatThePlatformTakesIsRefused()
    {
        QFETCH(QString, edit);
        QFETCH(QString, price);
        QFETCH(bool, byButton);
        QFETCH(QString, said);
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QTemporaryDir folder;
        QVERIFY(openTodaysSearch(tbk, folder));
        settle();
        const qsizetype before = tbk.platformCalls().size();
        auto* box = part<QLineEdit>(edit.toLatin1().constData());
        click(box, QPoint(10, 9));
        QTest::keyClicks(box, price);
        QCOMPARE(box->text(), price);
        QToolTip::hideText();
        if (byButton)
            press(part<QPushButton>("applyFilterButton"));
        else
            keyClick(box, Qt::Key_Return);
        QTRY_COMPARE(QToolTip::text(), said);
        QVERIFY(box->hasFocus());
        QVERIFY(m_messages.isEmpty()); // said in the strip, not in a message box
        settle();
        QCOMPARE(tbk.platformCalls().size(), before);
        // Put right, the same key asks for it.
        box->clear();
        QTest::keyClicks(box, QStringLiteral("300"));
        keyClick(box, Qt::Key_Return);
        settle();
        QCOMPARE(tbk.platformCalls().size(), before + 1);
        m_window.reset(); // its workers end before the gateway does
    }

    // A throttled account's first screen: the list and the top level go out together, one call a
    // second is allowed, and the one refused waits and goes by itself: rows and the tree, no error.
    void throttledStartListsEverything()
    {
        GatewayProcess tbk(
            {QStringLiteral("--api"), QStringLiteral("tbk"), QStringLiteral("--rate-limit"), QStringLiteral("1")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QTemporaryDir folder;
        QVERIFY(openTodaysSearch(tbk, folder));
        QCOMPARE(rowCount(), 40);
        QVERIFY(categoryView()->model()->rowCount() > 0);
        QCOMPARE(emptyTreeText(), QString());
        int limited = 0;
        for (const QJsonObject& call : tbk.platformCalls())
            limited += call.value(QStringLiteral("error_code")).toInt() == 7;
        QCOMPARE(limited, 1);
        QCOMPARE(tbk.platformCalls().size(), 3);
        m_window.reset();
    }

    // Paging into the platform's flow control: the page refused stays in the page box, the note
    // counts down in words of its own with the platform's under them, F5 does not jump the queue,
    // Alt+Right again replaces the waiting page, and that page lists by itself when the time has
    // passed; the page refused in between is neither sent again nor listed.
    void throttledPagingWaitsItsTurn()
    {
        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QTemporaryDir folder;
        QVERIFY(openTodaysSearch(tbk, folder));
        QCOMPARE(rowCount(), 40);
        QVERIFY(tbk.addFault("ban", "/router/rest", 1, 0, 2)); // the next call: a two-second ban
        const int before = int(tbk.platformCalls().size());
        QueryController& queries = m_window->queries();
        QSignalSpy notes(&queries, &QueryController::noteChanged);
        // Keys go straight to the window here: the usual helpers wait for the list, which waits.
        QTest::keyClick(m_window->windowHandle(), Qt::Key_Right, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(queries.isWaitingForThePlatform(), 20000);
        QVERIFY(notes.contains(QVariantList{QStringLiteral("平台要求稍候，2 秒后自动重试。")}));
        const auto* note = itemView()->viewport()->findChild<QLabel*>(QStringLiteral("emptyListNote"));
        QVERIFY(note->isVisible());
        const QStringList lines = note->text().split(u'\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("平台要求稍候，")), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("App Call Limited (This ban will last for 2 more seconds)"));
        QCOMPARE(pageBox()->currentText(), QStringLiteral("2"));
        QCOMPARE(itemRows().rowCount(), 0);

        QTest::keyClick(m_window->windowHandle(), Qt::Key_F5); // the same page waits already
        QTest::keyClick(m_window->windowHandle(), Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(pageBox()->currentText(), QStringLiteral("3"));
        QVERIFY(queries.isWaitingForThePlatform());

        QTRY_COMPARE_WITH_TIMEOUT(itemRows().rowCount(), 40, 20000);
        QCOMPARE(pageBox()->currentText(), QStringLiteral("3"));
        const QList<QJsonObject> calls = tbk.platformCalls().mid(before);
        QCOMPARE(calls.size(), 2);
        const auto pageOf = [](const QJsonObject& call) {
            return call.value(QStringLiteral("params")).toObject().value(QStringLiteral("page_no")).toString();
        };
        QCOMPARE(pageOf(calls[0]), QStringLiteral("2"));
        QCOMPARE(calls[0].value(QStringLiteral("error_code")).toInt(), 7);
        QCOMPARE(pageOf(calls[1]), QStringLiteral("3"));
        QVERIFY(!queries.isWaitingForThePlatform());
        m_window.reset();
    }

    // While the platform holds a list request the window goes on: the list says it is loading, text
    // typed shows, the same search pressed again asks nothing more, and a new search goes out at once;
    // the held request is abandoned (its connection closed) and the new list shows.
    void windowAnswersWhileAListHangs()
    {
        QVERIFY(open());
        QVERIFY(addFault("hang", "/router/rest", 1));
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        // From here on the test acts without waiting for the list, as an impatient user does.
        const auto held = [this] {
            const QList<QJsonObject> log = m_gateway.platformCalls();
            return !log.isEmpty() && log.last().value(QStringLiteral("fault")).toString() == u"hang";
        };
        QVERIFY(QTest::qWaitFor(held, 10000));
        const qsizetype asked = m_gateway.platformCalls().size();
        QCOMPARE(itemRows().rowCount(), 0);
        const auto* note = itemView()->viewport()->findChild<QLabel*>(QStringLiteral("emptyListNote"));
        QVERIFY(note && note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("正在读取商品…"));
        const auto* loading = itemView()->viewport()->findChild<QLabel*>(QStringLiteral("loadingPicture"));
        QVERIFY(loading && loading->isVisible());
        auto* animation = loading->findChild<GifAnimation*>();
        QVERIFY(animation && animation->frameCount() > 1 && animation->isRunning());
        // It plays: the label shows another frame than the one it showed.
        const qint64 firstFrame = loading->pixmap().cacheKey();
        QTRY_VERIFY(loading->pixmap().cacheKey() != firstFrame);

        QTest::keyClick(searchEdit(), Qt::Key_Return);         // the same search: already on its way
        QTest::keyClick(m_window->windowHandle(), Qt::Key_F5); // the same list again
        QTest::qWait(300);
        QCOMPARE(m_gateway.platformCalls().size(), asked);
        QCOMPARE(m_gateway.stats().value(QStringLiteral("active")).toInt(), 2); // the held request and this question

        QTest::keyClick(searchEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(searchEdit(), QStringLiteral("shirt"));
        QCOMPARE(searchEdit()->text(), QStringLiteral("shirt"));
        QTest::keyClick(searchEdit(), Qt::Key_A, Qt::ControlModifier);
        QGuiApplication::clipboard()->setText(QStringLiteral("衬衫"));
        QTest::keyClick(searchEdit(), Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(searchEdit(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(itemRows().rowCount(), 40, 10000);
        const QList<QJsonObject> log = m_gateway.platformCalls();
        QCOMPARE(log.size(), asked + 1);
        QCOMPARE(log.last().value(QStringLiteral("params")).toObject().value(QStringLiteral("keyword")).toString(),
                 QStringLiteral("衬衫"));
        QVERIFY(!note->isVisible() && !loading->isVisible());
        // The held request's connection was closed: the gateway holds nothing any more (the one request
        // it is busy with is the question itself).
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.stats().value(QStringLiteral("active")).toInt(), 1, 10000);
    }

    // Pages asked for one after another while the platform is slow: the page asked for last is the
    // one listed, and the answer of the page it superseded never reaches the list, however late.
    void supersededPageNeverReachesTheList()
    {
        QVERIFY(open());
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        QVERIFY(addFault("latency", "/router/rest", 1, 0, 1500)); // page 2 comes late
        mouseClick(part<QPushButton>("nextPageButton"), Qt::LeftButton);
        QTest::mouseClick(part<QPushButton>("nextPageButton"), Qt::LeftButton); // page 3 at once
        QTRY_COMPARE_WITH_TIMEOUT(itemRows().rowCount(), 40, 10000);
        const QStringList page3{itemRows().item(0).id, itemRows().item(39).id};
        QCOMPARE(pageBox()->currentText(), QStringLiteral("3"));
        QTest::qWait(2500); // the late answer of page 2 would be in by now
        QCOMPARE(itemRows().rowCount(), 40);
        QCOMPARE((QStringList{itemRows().item(0).id, itemRows().item(39).id}), page3);
        QCOMPARE(m_window->items().rowCount(), 40);
        // Page 2 was asked for, not skipped: its answer is the one that never reached the list.
        QStringList asked;
        for (const QJsonObject& call : calls())
            asked << call.value(QStringLiteral("params")).toObject().value(QStringLiteral("page_no")).toString();
        QVERIFY2(asked.contains(QStringLiteral("2")) && asked.contains(QStringLiteral("3")),
                 qPrintable(asked.join(u' ')));
    }

    // A level of the tree on its way says so on its node, and the node opens once it is read.
    void loadingLevelShowsInTheTree()
    {
        QVERIFY(open());
        const QModelIndex top = categories().index(0, 0);
        QVERIFY(addFault("latency", "/router/rest", 1, 0, 1500));
        click(categoryView()->viewport(), categoryView()->visualRect(top).center());
        QAbstractItemModel& nodes = *categoryView()->model();
        QVERIFY2(nodes.data(top).toString().endsWith(CategoryModel::loadingSuffix()),
                 qPrintable(nodes.data(top).toString()));
        QVERIFY(!categoryView()->isExpanded(top));
        QTRY_VERIFY_WITH_TIMEOUT(categoryView()->isExpanded(top), 10000);
        QCOMPARE(nodes.data(top).toString(), record(top).name);
        QVERIFY(nodes.rowCount(top) > 0);
    }

    // Every picture of the list arrives as PNG bytes labelled image/jpeg: none is stored and nothing
    // half-written stays in temp/, the rows show the failed mark, and the same list without the fault
    // fills the cache.
    void picturesThatAreNotJpegAreNotCached()
    {
        QDir(m_appPath + QStringLiteral("temp")).removeRecursively();
        QVERIFY(addFault("notjpeg", "/pic/"));
        const qsizetype logged = m_gateway.logLines().size();
        QVERIFY(open());
        QCOMPARE(rowCount(), 40);
        const QDir temp(m_window->thumbnails().folder());
        const auto files = [&temp] { return temp.entryList(QDir::Files | QDir::Hidden | QDir::System); };
        // The list's worker has ended once it has left the registry.
        QTRY_COMPARE_WITH_TIMEOUT(m_window->thumbnails().runningFetchers(), std::size_t(0), 20000);
        int served = 0;
        for (const QJsonObject& l : m_gateway.logLines().mid(logged)) {
            if (!l.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/pic/")))
                continue;
            ++served;
            QCOMPARE(l.value(QStringLiteral("fault")).toString(), QStringLiteral("notjpeg"));
        }
        QCOMPARE(served, 40);
        QCOMPARE(files(), QStringList());

        QImage placeholder;
        QVERIFY(m_window->skin().archive().loadJpeg(QStringLiteral("loadimg"), placeholder));
        placeholder = placeholder.convertToFormat(QImage::Format_RGB32);
        const QImage shot = renderItemList();
        const QList<int> rows = wholeRowsOnScreen();
        QVERIFY(!rows.isEmpty());
        for (const int row : rows) {
            QVERIFY(showsFailedMark(thumbnailIn(shot, row)));
            QVERIFY(!(itemRows().index(row).data(ItemModel::ThumbnailStateRole).toInt() == ItemModel::ThumbnailReady));
        }

        clearFaults();
        press(part<PictureButton>("homeButton")); // the first list again
        QCOMPARE(rowCount(), 40);
        QTRY_COMPARE_WITH_TIMEOUT(m_window->thumbnails().runningFetchers(), std::size_t(0), 20000);
        QStringList cached;
        for (int row = 0; row < rowCount(); ++row)
            cached << idAtRow(row) + QStringLiteral(".jpg");
        cached.sort();
        QCOMPARE(files(), cached);
        QCoreApplication::processEvents(); // the queued "thumbnail ready" calls repaint the rows
        const QImage after = renderItemList();
        for (const int row : rows) {
            QVERIFY(thumbnailIn(after, row) != placeholder);
            QVERIFY(!showsFailedMark(thumbnailIn(after, row)));
        }
    }

    void failedPictureIsMarkedAndF5TriesAgain_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("500") << QByteArray("500");
        QTest::newRow("cut off") << QByteArray("truncate");
        QTest::newRow("not a JPEG") << QByteArray("notjpeg");
        QTest::newRow("too large") << QByteArray("oversize");
        QTest::newRow("too large, no length") << QByteArray("oversize-chunked");
        QTest::newRow("never answered") << QByteArray("hang");
    }
    // One picture of the list fails: its row shows the failed mark, not the stand-by picture for ever,
    // the other rows their pictures; F5 lists the page again and tries it again.
    void failedPictureIsMarkedAndF5TriesAgain()
    {
        QFETCH(QByteArray, fault);
        // The picture that never answers is given up at the transfer's own time-out.
        const auto restore = editSite([](SiteSettings& site) { site.totalTimeoutMs = 1500; });
        QVERIFY(open());
        const QString id = idAtRow(0);
        const QByteArray picturePath = QUrl(itemRows().itemById(id)->pictureUrl).path().toUtf8();
        QVERIFY(picturePath.startsWith("/pic/"));
        m_window.reset();
        QDir(m_appPath + QStringLiteral("temp")).removeRecursively();

        // The same first list, with the first row's picture failing.
        QVERIFY(addFault(fault, picturePath));
        QVERIFY(open());
        QCOMPARE(idAtRow(0), id);
        QTRY_COMPARE_WITH_TIMEOUT(m_window->thumbnails().runningFetchers(), std::size_t(0), 20000);
        QImage shot = renderItemList();
        QVERIFY(showsFailedMark(thumbnailIn(shot, 0)));
        QVERIFY(wholeRowsOnScreen().contains(1));
        QVERIFY((itemRows().index(1).data(ItemModel::ThumbnailStateRole).toInt() == ItemModel::ThumbnailReady));
        QVERIFY(!showsFailedMark(thumbnailIn(shot, 1)));

        clearFaults();
        const qsizetype logged = m_gateway.logLines().size();
        typeKey(Qt::Key_F5);
        settle();
        QTRY_COMPARE_WITH_TIMEOUT(m_window->thumbnails().runningFetchers(), std::size_t(0), 20000);
        QStringList asked;
        for (const QJsonObject& l : m_gateway.logLines().mid(logged))
            asked << l.value(QStringLiteral("path")).toString();
        QVERIFY2(asked.filter(QString::fromUtf8(picturePath)).size() == 1, qPrintable(asked.join(u' ')));
        shot = renderItemList();
        QVERIFY((itemRows().index(0).data(ItemModel::ThumbnailStateRole).toInt() == ItemModel::ThumbnailReady));
        QVERIFY(!showsFailedMark(thumbnailIn(shot, 0)));
    }

    void cacheSwitchAndExit()
    {
        QVERIFY(open());
        QTRY_VERIFY_WITH_TIMEOUT(
            QDir(m_window->thumbnails().folder()).entryList({QStringLiteral("*.jpg")}).size() == 40, 20000);
        part<QAction>("cacheAction")->trigger();
        QCOMPARE(m_window->settings().cacheEnabled(), true);
        m_window.reset();
        QFile f(m_appPath + QStringLiteral("config.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("deltmp=1"));
        QVERIFY(QDir(m_appPath + QStringLiteral("temp")).entryList({QStringLiteral("*.jpg")}).size() >= 40);
        // The next run shows the cached thumbnails without asking for a single picture.
        const int n = static_cast<int>(m_gateway.logLines().size());
        QVERIFY(open());
        QTest::qWait(500);
        for (const QJsonObject& l : m_gateway.logLines().mid(n))
            QVERIFY(!l.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/pic/")));
        part<QAction>("cacheAction")->trigger();
        m_window.reset();
        QVERIFY(!QFileInfo::exists(m_appPath + QStringLiteral("temp")));
    }

    // Every list a user starts shows its first row at the top, wherever the list before was scrolled to.
    void newListsStartAtTheTop_data()
    {
        QTest::addColumn<QString>("action");
        for (const char* action :
             {"next page", "category double-click", "search", "page box", "home", "favourites", "back"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }
    void newListsStartAtTheTop()
    {
        QFETCH(QString, action);
        QVERIFY(open());
        forgetFavourites();
        for (int row = 0; row < 12; ++row)
            m_window->favorites().add(*itemRows().itemById(idAtRow(row)));
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        if (action == u"back")
            mouseClick(part<PictureButton>("favoritesButton"), Qt::LeftButton);
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        wheelItemList(30);
        QVERIFY(itemView()->verticalScrollBar()->value() > 0);

        if (action == u"next page") {
            mouseClick(part<QPushButton>("nextPageButton"), Qt::LeftButton);
        } else if (action == u"category double-click") {
            const QModelIndex top = categories().index(0, 0);
            doubleClick(categoryView()->viewport(), categoryView()->visualRect(top).center());
        } else if (action == u"search") {
            typeInSearch(QStringLiteral("手机"));
            keyClick(searchEdit(), Qt::Key_Return);
        } else if (action == u"page box") {
            QAbstractItemView* view = openPopup(pageBox());
            QVERIFY(view);
            clickEntry(view, 2);
        } else if (action == u"home") {
            mouseClick(part<PictureButton>("homeButton"), Qt::LeftButton);
        } else if (action == u"favourites") {
            mouseClick(part<PictureButton>("favoritesButton"), Qt::LeftButton);
        } else if (action == u"back") {
            mouseClick(part<PictureButton>("backToShopButton"), Qt::LeftButton);
        }
        QTRY_VERIFY(rowCount() >= 12);
        QCoreApplication::processEvents();
        QCOMPARE(itemView()->verticalScrollBar()->value(), 0);
        QCOMPARE(rowTopLeft(0).y(), 0);
        forgetFavourites();
    }

    // The sort box names the order the rows are in, and a new list comes in the order chosen.
    void sortBoxNamesTheOrderShown()
    {
        QVERIFY(open());
        QCOMPARE(sortBox()->itemText(4), QStringLiteral("销量从高到低"));
        const auto sortedBy = [&](quint8 column, bool ascending) {
            QList<qint32> keys;
            for (int r = 0; r < rowCount(); ++r)
                keys << ItemModel::sortKey(*itemRows().itemById(idAtRow(r)), column);
            return ascending ? std::is_sorted(keys.begin(), keys.end()) : std::is_sorted(keys.rbegin(), keys.rend());
        };
        QAbstractItemView* view = openPopup(sortBox());
        QVERIFY(view);
        clickEntry(view, 1);
        QCOMPARE(sortBox()->currentText(), QStringLiteral("价格从低到高"));
        QVERIFY(sortedBy(1, true));

        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(sortBox()->currentText(), QStringLiteral("价格从低到高"));
        QVERIFY(sortedBy(1, true));
    }

    // A double-click on a row's button acts once; its second press still selects where a press outside
    // the buttons would. A double-click on the row itself opens it, once.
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
        QVERIFY(open());
        forgetFavourites();
        if (zone == u"remove") {
            for (int row = 0; row < 3; ++row)
                m_window->favorites().add(*itemRows().itemById(idAtRow(row)));
            mouseClick(part<PictureButton>("favoritesButton"), Qt::LeftButton);
            QCOMPARE(rowCount(), 3);
        }
        QCoreApplication::processEvents();
        m_messages.clear();
        m_opened.clear();
        const int stored = storedFavourites();
        const int rows = rowCount();
        const QString first = idAtRow(0), second = idAtRow(1);
        const Zone where = zone == u"open" ? Zone::Open : zone == u"text" ? Zone::Text : Zone::Favourite;
        doubleClick(itemView()->viewport(), rowPoint(0, where));
        QCoreApplication::processEvents();

        QCOMPARE(m_opened.size(), zone == u"open" || zone == u"text" ? 1 : 0);
        if (!m_opened.isEmpty())
            QCOMPARE(m_opened.first(), webAddress(itemRows().itemById(first)->clickUrl));
        QCOMPARE(storedFavourites(), stored + (zone == u"add" ? 1 : zone == u"remove" ? -1 : 0));
        QCOMPARE(m_messages, zone == u"add" ? QStringList{QStringLiteral("提示|收藏商品成功！")} : QStringList());
        QCOMPARE(rowCount(), rows - (zone == u"remove" ? 1 : 0));
        QCOMPARE(idAtRow(0), zone == u"remove" ? second : first);
        QCOMPARE(selectedIds(), zone == u"text" ? QStringList{first} : QStringList());
        forgetFavourites();
    }

    // The width the window gains goes to the rows' title column and to the keyword box: the columns
    // right of the title and the row buttons keep to the row's right end, and the buttons answer
    // there. Back at its first size, the window is laid out as at first.
    void rowsAndSearchBoxFollowTheWindow()
    {
        QVERIFY(open());
        const QSize first = m_window->size();
        const QRect edit = searchEdit()->geometry(), button = part<PictureButton>("searchButton")->geometry();
        const QColor price(9, 139, 200);
        const auto priceIn = [](const QImage& rows, int left) {
            int n = 0;
            for (int y = 5; y < 30; ++y)
                for (int x = left; x < left + 60; ++x)
                    n += rows.pixelColor(x, y) == QColor(9, 139, 200);
            return n;
        };
        QVERIFY(priceIn(renderItemList(), 349) > 10);
        click(itemView()->viewport(), rowPoint(0, Zone::Open));
        QCOMPARE(m_opened.size(), 1);

        m_window->resize(first + QSize(700, 350));
        QTRY_COMPARE(part<QWidget>("clientArea")->width(), first.width() + 700);
        QCOMPARE(searchEdit()->geometry(), edit.adjusted(0, 0, 700, 0));
        QCOMPARE(part<PictureButton>("searchButton")->geometry(), button.translated(700, 0));
        const QImage wide = renderItemList();
        QVERIFY(priceIn(wide, 349 + 700) > 10);
        QCOMPARE(priceIn(wide, 349), 0);
        click(itemView()->viewport(), rowPoint(0, Zone::Open) + QPoint(700, 0));
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_opened.last(), webAddress(itemRows().item(0).clickUrl));
        // Where the button was, the row's text: a press there selects the row.
        click(itemView()->viewport(), rowPoint(1, Zone::Open));
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(selectedIds(), QStringList{idAtRow(1)});

        m_window->resize(first);
        QTRY_COMPARE(m_window->size(), first);
        QCOMPARE(searchEdit()->geometry(), edit);
        QVERIFY(priceIn(renderItemList(), 349) > 10);
        click(itemView()->viewport(), rowPoint(0, Zone::Open));
        QCOMPARE(m_opened.size(), 3);
    }

    // A click on the tray icon brings the window hidden there back, as a double-click does; the right
    // button only opens the icon's menu.
    void trayIconClickShowsTheWindow_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("shown");
        QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double-click") << int(QSystemTrayIcon::DoubleClick) << true;
        QTest::newRow("right button") << int(QSystemTrayIcon::Context) << false;
    }
    void trayIconClickShowsTheWindow()
    {
        QFETCH(int, reason);
        QFETCH(bool, shown);
        // A desktop with a notification area, which the offscreen platform has not.
        MainWindowHooks hooks = recordingHooks();
        hooks.systemTrayAvailable = [] { return true; };
        m_window.make(AppFolders(m_appPath), hooks);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        auto* tray = m_window->findChild<QSystemTrayIcon*>();
        QVERIFY(tray);
        // Minimised, the window goes to the tray.
        m_window->showMinimized();
        QTRY_VERIFY(!m_window->isVisible());
        // The desktop tells of the user's press on the icon as the icon's activation.
        Q_EMIT tray->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(m_window->isVisible(), shown);
        if (shown)
            QTRY_VERIFY(!m_window->isMinimized());
    }

    // Every entry of the sort box shows whole, in its drop-down and in the closed box, also in the
    // longest list of entries (today's affiliate search's); the classic list's box keeps its size.
    void sortBoxShowsEveryEntryWhole()
    {
        QVERIFY(showWindow());
        QCOMPARE(sortBox()->geometry(), QRect(8, 9, 120, 22));

        GatewayProcess tbk({QStringLiteral("--api"), QStringLiteral("tbk")});
        QVERIFY2(tbk.start(), qPrintable(tbk.error()));
        QTemporaryDir folder;
        QVERIFY(openTodaysSearch(tbk, folder));
        QComboBox* box = sortBox();
        QStringList entries;
        for (int i = 0; i < box->count(); ++i)
            entries << box->itemText(i);
        QVERIFY2(entries.contains(QStringLiteral("佣金比例从高到低")), qPrintable(entries.join(u' ')));
        // The closed box: the field its text is drawn in holds every entry.
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = false;
        const int field =
            box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
        for (const QString& entry : std::as_const(entries))
            QVERIFY2(box->fontMetrics().horizontalAdvance(entry) <= field,
                     qPrintable(QStringLiteral("%1: %2 pixels in %3")
                                    .arg(entry)
                                    .arg(box->fontMetrics().horizontalAdvance(entry))
                                    .arg(field)));
        // The keyword box and the search button stay right of it.
        QVERIFY(searchEdit()->x() > box->geometry().right() + 40);
        QCOMPARE(part<PictureButton>("searchButton")->geometry(), QRect(576, 4, 106, 27));

        // The drop-down, as the user opens it: every entry's text, drawn in the box's font, fits in its
        // row, inside the list.
        QAbstractItemView* view = openPopup(box);
        QVERIFY(view);
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        for (int row = 0; row < box->count(); ++row) {
            const QRect entry = view->visualRect(view->model()->index(row, 0));
            const int text = box->fontMetrics().horizontalAdvance(box->itemText(row));
            QVERIFY2(view->viewport()->rect().contains(entry) && text + 2 * margin <= entry.width(),
                     qPrintable(QStringLiteral("%1: %2 pixels in %3 of %4")
                                    .arg(box->itemText(row))
                                    .arg(text)
                                    .arg(entry.width())
                                    .arg(view->viewport()->width())));
        }
        keyClick(view, Qt::Key_Escape);
        m_window.reset(); // its workers end before the gateway does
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
        QVERIFY(open());
        forgetFavourites();
        for (int row = 0; row < 4; ++row)
            m_window->favorites().add(*itemRows().itemById(idAtRow(row)));
        mouseClick(part<PictureButton>("favoritesButton"), Qt::LeftButton);
        QCOMPARE(rowCount(), 4);
        QCoreApplication::processEvents();
        const QString selectedId = idAtRow(selected);
        click(itemView()->viewport(), rowPoint(selected, Zone::Text));
        QCOMPARE(selectedIds(), QStringList{selectedId});
        click(itemView()->viewport(), rowPoint(removed, Zone::Favourite));
        QCOMPARE(rowCount(), 3);
        QCOMPARE(selectedIds(), selected == removed ? QStringList() : QStringList{selectedId});
        forgetFavourites();
    }

    // The preview window shows over a thumbnail and goes with the pointer, the window or its activation.
    void previewHidesWithTheWindow_data()
    {
        QTest::addColumn<QString>("how");
        for (const char* how :
             {"pointer leaves the list", "window hidden", "window minimised", "another window active"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void previewHidesWithTheWindow()
    {
        QFETCH(QString, how);
        QVERIFY(open());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        pointAt(itemView()->viewport(), rowPoint(0, Zone::Text));
        pointAt(itemView()->viewport(), rowPoint(0, Zone::Thumbnail));
        QTRY_VERIFY(preview()->isVisible());

        QWidget other;
        if (how == u"pointer leaves the list") {
            pointAt(searchEdit(), QPoint(5, 5));
        } else if (how == u"window hidden") {
            m_window->hide();
        } else if (how == u"window minimised") {
            m_window->showMinimized();
        } else {
            other.setGeometry(0, 0, 100, 100);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }
        QTRY_VERIFY(!preview()->isVisible());
    }

    // ---- the keyboard

    // Ctrl+F from anywhere puts the cursor in the search box with its text selected; Enter searches.
    void findKeyGoesToTheSearchBox()
    {
        QVERIFY(open());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        typeInSearch(QStringLiteral("手机"));
        click(itemView()->viewport(), rowPoint(0, Zone::Text));
        QVERIFY(itemView()->hasFocus());

        typeKey(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(searchEdit()->hasFocus());
        QCOMPARE(searchEdit()->selectedText(), QStringLiteral("手机"));
        typeKey(Qt::Key_0); // typing replaces the selected text
        typeKey(Qt::Key_Backspace);
        QCOMPARE(searchEdit()->text(), QString());
        QGuiApplication::clipboard()->setText(QStringLiteral("女装"));
        typeKey(Qt::Key_V, Qt::ControlModifier);
        const int before = requests();
        typeKey(Qt::Key_Return);
        QCOMPARE(requests(), before + 1);
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("女装"));
    }

    // The list's keys move the one selected row, which stays current, focused and whole on screen.
    void listKeysMoveTheSelection_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("lowest");  // the row reached, or the first of the rows it may be
        QTest::addColumn<int>("highest"); // the last of them
        const int down = Qt::Key_Down, up = Qt::Key_Up, pageDown = Qt::Key_PageDown, pageUp = Qt::Key_PageUp;
        QTest::newRow("Down") << QList<int>{down} << 1 << 1;
        QTest::newRow("Down past the screen") << QList<int>(8, down) << 8 << 8;
        QTest::newRow("Up at the top") << QList<int>{up} << 0 << 0;
        QTest::newRow("Down and Up") << QList<int>{down, down, up} << 1 << 1;
        QTest::newRow("End") << QList<int>{Qt::Key_End} << 39 << 39;
        QTest::newRow("End then Home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0 << 0;
        QTest::newRow("Page Down") << QList<int>{pageDown} << 2 << 38;
        QTest::newRow("End then Page Up") << QList<int>{Qt::Key_End, pageUp} << 1 << 37;
    }
    void listKeysMoveTheSelection()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, lowest);
        QFETCH(int, highest);
        QVERIFY(open());
        QCOMPARE(rowCount(), 40);
        click(itemView()->viewport(), rowPoint(0, Zone::Text));
        QCOMPARE(selectedIds(), QStringList{idAtRow(0)});

        for (const int key : keys)
            typeKey(Qt::Key(key));
        QCoreApplication::processEvents();
        const QModelIndex current = itemView()->currentIndex();
        QVERIFY2(current.row() >= lowest && current.row() <= highest, qPrintable(QString::number(current.row())));
        QCOMPARE(selectedIds(), QStringList{idAtRow(current.row())});
        QVERIFY(itemView()->hasFocus());
        QVERIFY(wholeRowsOnScreen().contains(current.row()));
    }

    // Enter, Ctrl+D and Delete on the selected row do what its buttons do, in the list they belong to.
    void rowKeysActAsTheirButtons_data()
    {
        QTest::addColumn<bool>("inFavourites");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("favouritesAdded"); // stored favourites after, less before
        QTest::addColumn<int>("times");           // how often the key is typed
        QTest::addColumn<QStringList>("messages");
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
        const QStringList silent;
        const QString added = QStringLiteral("提示|收藏商品成功！"), kept = QStringLiteral("提示|该商品已在收藏夹中");
        QTest::newRow("Enter opens") << false << int(Qt::Key_Return) << none << true << 0 << 1 << silent;
        QTest::newRow("keypad Enter opens")
            << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << 0 << 1 << silent;
        QTest::newRow("Enter opens a favourite") << true << int(Qt::Key_Return) << none << true << 0 << 1 << silent;
        QTest::newRow("Ctrl+D adds") << false << int(Qt::Key_D) << ctrl << false << 1 << 1 << QStringList{added};
        QTest::newRow("Ctrl+D twice adds once")
            << false << int(Qt::Key_D) << ctrl << false << 1 << 2 << QStringList{added, kept};
        QTest::newRow("Ctrl+D on a favourite")
            << true << int(Qt::Key_D) << ctrl << false << 0 << 1 << QStringList{kept};
        QTest::newRow("Delete removes a favourite")
            << true << int(Qt::Key_Delete) << none << false << -1 << 1 << silent;
        // The row that moves up takes the focus but is not chosen: further presses remove nothing.
        QTest::newRow("Delete three times removes one")
            << true << int(Qt::Key_Delete) << none << false << -1 << 3 << silent;
        QTest::newRow("Delete in the list") << false << int(Qt::Key_Delete) << none << false << 0 << 1 << silent;
    }
    void rowKeysActAsTheirButtons()
    {
        QFETCH(bool, inFavourites);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        QFETCH(int, favouritesAdded);
        QFETCH(int, times);
        QFETCH(QStringList, messages);
        QVERIFY(open());
        forgetFavourites();
        if (inFavourites) {
            for (int row = 0; row < 3; ++row)
                m_window->favorites().add(*itemRows().itemById(idAtRow(row)));
            press(part<PictureButton>("favoritesButton"));
            QCOMPARE(rowCount(), 3);
        }
        QCoreApplication::processEvents();
        click(itemView()->viewport(), rowPoint(1, Zone::Text));
        const QString id = idAtRow(1), below = idAtRow(2);
        const QUrl address(itemRows().itemById(id)->clickUrl.trimmed());
        const int stored = storedFavourites(), rows = rowCount();
        m_messages.clear();
        m_opened.clear();

        for (int i = 0; i < times; ++i) {
            typeKey(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            QCoreApplication::processEvents();
        }
        QCOMPARE(m_opened, opens ? QList<QUrl>(times, address) : QList<QUrl>());
        QCOMPARE(storedFavourites(), stored + favouritesAdded);
        QCOMPARE(m_messages, messages);
        QCOMPARE(rowCount(), rows + qMin(favouritesAdded, 0));
        // After a removal the row that moved up has the focus, unselected.
        QCOMPARE(selectedIds(), favouritesAdded < 0 ? QStringList() : QStringList{id});
        QCOMPARE(itemView()->currentIndex().row(), 1);
        QCOMPARE(idAtRow(1), favouritesAdded < 0 ? below : id);
        QVERIFY(itemView()->hasFocus());
        forgetFavourites();
    }

    // Alt+Left and Alt+Right page as the buttons do, F5 lists the page shown again and Escape leaves
    // the favourites, wherever the focus is in the window.
    void pageKeys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("list") << QStringLiteral("itemView");
        QTest::newRow("search box") << QStringLiteral("searchEdit");
    }
    void pageKeys()
    {
        QFETCH(QString, focus);
        QVERIFY(open());
        forgetFavourites();
        typeInSearch(QStringLiteral("女装"));
        typeKey(Qt::Key_Return);
        QWidget* focused = m_window->findChild<QWidget*>(focus);
        click(focused, focused == itemView() ? rowPoint(0, Zone::Text) : focused->rect().center());
        QVERIFY(focused->hasFocus());

        int n = requests();
        typeKey(Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(requests(), n + 1);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        QCOMPARE(pageBox()->currentText(), QStringLiteral("2"));
        typeKey(Qt::Key_Right, Qt::AltModifier);
        typeKey(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(requests(), n + 3);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("2"));
        typeKey(Qt::Key_Left, Qt::AltModifier);
        m_messages.clear();
        n = requests();
        typeKey(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(m_messages, QStringList{QStringLiteral("Tessaly淘宝购物平台|第一页")});
        QCOMPARE(requests(), n);

        // F5: the same request again, the same rows.
        typeKey(Qt::Key_Right, Qt::AltModifier);
        // The same list asked again is built anew: its time stamp, and so its signature, may differ.
        const auto unstamped = [](QJsonObject params) {
            params.remove(QStringLiteral("timestamp"));
            params.remove(QStringLiteral("sign"));
            return params;
        };
        const QJsonObject shown = unstamped(lastParams());
        const QStringList ids{idAtRow(0), idAtRow(39)};
        n = requests();
        typeKey(Qt::Key_F5);
        QCOMPARE(requests(), n + 1);
        QCOMPARE(unstamped(lastParams()), shown);
        QCOMPARE(rowCount(), 40);
        QCOMPARE((QStringList{idAtRow(0), idAtRow(39)}), ids);

        // In the favourites the page keys do nothing and F5 reads the table again.
        const Item later = *itemRows().itemById(ids[1]);
        m_window->favorites().add(*itemRows().itemById(ids[0]));
        press(part<PictureButton>("favoritesButton"));
        QCOMPARE(rowCount(), 1);
        click(focused, focused == itemView() ? rowPoint(0, Zone::Text) : focused->rect().center());
        n = requests();
        typeKey(Qt::Key_Right, Qt::AltModifier);
        typeKey(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(requests(), n);
        m_window->favorites().add(later); // stored meanwhile, not yet on screen
        QCOMPARE(rowCount(), 1);
        typeKey(Qt::Key_F5);
        QCOMPARE(requests(), n);
        QCOMPARE(rowCount(), 2);
        QCOMPARE(QSet<QString>({idAtRow(0), idAtRow(1)}), QSet<QString>({ids[0], ids[1]}));

        typeKey(Qt::Key_Escape);
        QCOMPARE(requests(), n + 1);
        QCOMPARE(unstamped(lastParams()), shown);
        QVERIFY(part<PictureButton>("backToShopButton")->isHidden());
        QCOMPARE(rowCount(), 40);
        n = requests();
        typeKey(Qt::Key_Escape); // nothing to go back from
        QCOMPARE(requests(), n);
        forgetFavourites();
    }

    // Each key is named on the control it stands for.
    void keysAreShownOnTheirControls_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QKeySequence>("key");
        QTest::newRow("search box") << QStringLiteral("searchEdit") << QKeySequence(QKeySequence::Find);
        QTest::newRow("previous page") << QStringLiteral("previousPageButton")
                                       << QKeySequence(QStringLiteral("Alt+Left"));
        QTest::newRow("next page") << QStringLiteral("nextPageButton") << QKeySequence(QStringLiteral("Alt+Right"));
        QTest::newRow("page box") << QStringLiteral("pageBox") << QKeySequence(Qt::Key_F5);
        QTest::newRow("back") << QStringLiteral("backToShopButton") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("open") << QStringLiteral("itemView") << QKeySequence(Qt::Key_Return);
        QTest::newRow("add") << QStringLiteral("itemView") << QKeySequence(QStringLiteral("Ctrl+D"));
        QTest::newRow("remove") << QStringLiteral("itemView") << QKeySequence(Qt::Key_Delete);
    }
    void keysAreShownOnTheirControls()
    {
        QFETCH(QString, control);
        QFETCH(QKeySequence, key);
        QVERIFY(open());
        const QString tip = m_window->findChild<QWidget*>(control)->toolTip();
        QVERIFY2(tip.contains(key.toString(QKeySequence::NativeText)), qPrintable(tip));
    }

    // Assistive technology reads the row the arrow keys move to as its title, price, seller and 30-day
    // sales, and tells the row's buttons with their keys: 收藏 in the list, 删除 among the favourites.
    void rowsAreReadByAssistiveTechnology()
    {
        QVERIFY(open());
        forgetFavourites();
        click(itemView()->viewport(), rowPoint(0, Zone::Text));
        typeKey(Qt::Key_Down);
        QCoreApplication::processEvents();
        QCOMPARE(itemView()->currentIndex().row(), 1);
        const Item item = *itemRows().itemById(idAtRow(1));
        QVERIFY(!item.title.isEmpty() && !item.price.isEmpty() && !item.sellerNick.isEmpty());

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(itemView());
        QVERIFY(list);
        QAccessibleInterface* row = list->focusChild();
        QVERIFY(row);
        const QString name = row->text(QAccessible::Name);
        for (const QString& part : {item.title, item.price, item.sellerNick, QString::number(item.volume)})
            QVERIFY2(name.contains(part), qPrintable(name + QStringLiteral(" lacks ") + part));
        QVERIFY2(name.indexOf(item.title) < name.indexOf(item.price), qPrintable(name));
        QVERIFY2(row->text(QAccessible::Description).contains(QStringLiteral("收藏 (Ctrl+D)")),
                 qPrintable(row->text(QAccessible::Description)));

        typeKey(Qt::Key_D, Qt::ControlModifier);
        press(part<PictureButton>("favoritesButton"));
        QCOMPARE(rowCount(), 1);
        click(itemView()->viewport(), rowPoint(0, Zone::Text));
        QAccessibleInterface* favourite = QAccessible::queryAccessibleInterface(itemView())->focusChild();
        QVERIFY(favourite);
        QVERIFY2(favourite->text(QAccessible::Name).startsWith(item.title),
                 qPrintable(favourite->text(QAccessible::Name)));
        QVERIFY2(favourite->text(QAccessible::Description).contains(QStringLiteral("删除 (Delete)")),
                 qPrintable(favourite->text(QAccessible::Description)));
        forgetFavourites();
    }

    // Every picture button is read by the caption its picture shows, and pressing it through assistive
    // technology does what a click does.
    void pictureButtonsAreReadByTheirCaptions()
    {
        QVERIFY(open());
        const QList<PictureButton*> buttons = m_window->findChildren<PictureButton*>();
        QVERIFY(buttons.size() >= 14);
        QStringList names;
        for (PictureButton* button : buttons) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::Button);
            const QString name = iface->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty(), qPrintable(button->objectName()));
            names << name;
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(part<PictureButton>("favoritesButton"))->text(QAccessible::Name),
                 QStringLiteral("我的收藏"));
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());

        QAccessibleActionInterface* action =
            QAccessible::queryAccessibleInterface(part<PictureButton>("favoritesButton"))->actionInterface();
        QVERIFY(action);
        // The press is an animated click, which lands once the button has shown itself pressed.
        action->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(!part<PictureButton>("backToShopButton")->isHidden());
        press(part<PictureButton>("backToShopButton"));
    }

    // An empty list says why in one line: no answer, the platform's refusal, or nothing found; a list
    // with rows says nothing.
    void emptyListSaysWhy()
    {
        QVERIFY(open());
        QCOMPARE(emptyListText(), QString());
        QCOMPARE(emptyTreeText(), QString());
        typeInSearch(QStringLiteral("没有这样的商品"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(rowCount(), 0);
        QVERIFY2(emptyListText().contains(QStringLiteral("没有找到")), qPrintable(emptyListText()));

        QVERIFY(addFault("500", "/router/rest", 1));
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(rowCount(), 0);
        QVERIFY2(emptyListText().contains(QStringLiteral("服务器")), qPrintable(emptyListText()));
        QVERIFY(m_messages.isEmpty());

        mouseClick(part<QPushButton>("nextPageButton"), Qt::LeftButton);
        QCOMPARE(rowCount(), 40);
        QCOMPARE(emptyListText(), QString());
    }

    // A page that got no answer says how to ask for it again: F5, or the link under the note. Either
    // lists the same page (下一页 would skip it), and the link goes with the note.
    void failedPageIsListedAgain_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("link in the note") << true;
        QTest::newRow("F5") << false;
    }
    void failedPageIsListedAgain()
    {
        QFETCH(bool, link);
        QVERIFY(open());
        typeInSearch(QStringLiteral("女装"));
        keyClick(searchEdit(), Qt::Key_Return);
        press(part<QPushButton>("nextPageButton"));
        QVERIFY(addFault("500", "/router/rest", 1));
        press(part<QPushButton>("nextPageButton"));
        QCOMPARE(rowCount(), 0);
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        const QString note = emptyListText();
        QVERIFY2(note.contains(QStringLiteral("F5")) && !note.contains(QStringLiteral("下一页")), qPrintable(note));
        auto* retry = itemView()->viewport()->findChild<QLabel*>(QStringLiteral("retryLink"));
        QVERIFY(retry);
        QVERIFY(retry->isVisible());
        QVERIFY(retry->geometry().top() >= 0 && retry->geometry().bottom() < itemView()->viewport()->height());

        const int n = requests();
        if (link)
            click(retry, retry->rect().center());
        else
            typeKey(Qt::Key_F5);
        QTRY_COMPARE(requests(), n + 1);
        QCOMPARE(lastParams().value(QStringLiteral("keyword")).toString(), QStringLiteral("女装"));
        QCOMPARE(lastParams().value(QStringLiteral("page_no")).toString(), QStringLiteral("3"));
        QCOMPARE(pageBox()->currentText(), QStringLiteral("3"));
        QCOMPARE(rowCount(), 40);
        QCOMPARE(emptyListText(), QString());
        QVERIFY(!retry->isVisible());
        // A list that is empty for want of items offers no retry.
        typeInSearch(QStringLiteral("没有这样的商品"));
        keyClick(searchEdit(), Qt::Key_Return);
        QCOMPARE(rowCount(), 0);
        QVERIFY(!emptyListText().isEmpty());
        QVERIFY(!retry->isVisible());
    }

    // A level of the tree that could not be read says so on its node and is asked for again on the
    // next press; once read, the node opens with its children as any other.
    void failedCategoryLevelIsReadAgain()
    {
        QVERIFY(open());
        QModelIndex men;
        for (int row = 0; row < categories().rowCount() && !men.isValid(); ++row)
            if (record(categories().index(row, 0)).name == u"男装")
                men = categories().index(row, 0);
        QVERIFY(men.isValid());
        const QPersistentModelIndex node(men);
        const QString cid = record(node).cid;
        QWidget* tree = categoryView()->viewport();
        const auto at = [this, &node] { return categoryView()->visualRect(node).center(); };
        const auto askedFor = [this, &cid](int from) {
            int n = 0;
            for (const QJsonObject& c : calls().mid(from))
                n += c.value(QStringLiteral("params")).toObject().value(QStringLiteral("parent_cid")).toString() == cid;
            return n;
        };

        QVERIFY(addFault("500", "/router/rest"));
        int mark = requests();
        click(tree, at());
        QCOMPARE(askedFor(mark), 1);
        QVERIFY(!record(node).loaded);
        QVERIFY(!categoryView()->isExpanded(node));
        QVERIFY2(node.data(Qt::DisplayRole).toString().contains(QStringLiteral("失败")),
                 qPrintable(node.data(Qt::DisplayRole).toString()));
        QTest::qWait(QApplication::doubleClickInterval() + 100); // two presses, not a double-click
        mark = requests();
        click(tree, at()); // still down: asked again, still marked
        QCOMPARE(askedFor(mark), 1);
        QVERIFY(node.data(Qt::DisplayRole).toString().contains(QStringLiteral("失败")));

        clearFaults();
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        mark = requests();
        click(tree, at());
        QCOMPARE(askedFor(mark), 1);
        QVERIFY(record(node).loaded);
        QVERIFY(categories().rowCount(node) > 0);
        QVERIFY(categoryView()->isExpanded(node));
        QCOMPARE(node.data(Qt::DisplayRole).toString(), QStringLiteral("男装"));
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        mark = requests();
        click(tree, at()); // read: closes without asking
        QCOMPARE(askedFor(mark), 0);
        QVERIFY(!categoryView()->isExpanded(node));
    }

    // A tree that could not be read at start is read by F5 or 首页 once the platform answers again.
    void treeThatFailedAtStartIsReadAgain_data()
    {
        QTest::addColumn<bool>("home");
        QTest::newRow("F5") << false;
        QTest::newRow("首页") << true;
    }
    void treeThatFailedAtStartIsReadAgain()
    {
        QFETCH(bool, home);
        QVERIFY(addFault("500", "/router/rest"));
        QVERIFY(open());
        QCOMPARE(categories().rowCount(), 0);
        QVERIFY2(emptyTreeText().contains(QStringLiteral("F5")), qPrintable(emptyTreeText()));
        clearFaults();
        if (home)
            press(part<PictureButton>("homeButton"));
        else
            typeKey(Qt::Key_F5);
        QVERIFY(categories().rowCount() >= 30);
        QCOMPARE(emptyTreeText(), QString());
        QCOMPARE(rowCount(), 40);
        // Read whole: the next F5 lists the page and leaves the tree alone.
        const int n = requests();
        typeKey(Qt::Key_F5);
        QCOMPARE(requests(), n + 1);
        QCOMPARE(lastParams().value(QStringLiteral("method")).toString() == u"taobao.itemcats.get", false);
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
        const int closedPort = closedPortNumber();
        QVERIFY(closedPort > 0);
        const auto restore = editSite([&](SiteSettings& site) {
            if (fault == u"refused")
                site.gatewayHost = QStringLiteral("127.0.0.1:%1").arg(closedPort);
            else
                site.platformUtcOffsetSeconds -= 12 * 3600; // the platform refuses a clock this far off
        });
        QVERIFY(open());
        QCOMPARE(rowCount(), 0);
        QVERIFY2(emptyListText().contains(said), qPrintable(emptyListText()));
        QVERIFY2(emptyTreeText().contains(said), qPrintable(emptyTreeText()));
        QVERIFY(m_messages.isEmpty());
    }

    // Qt's own texts are Chinese as the rest: a message box's button reads 确定 once Qt's translations
    // (qt6-translations-l10n) are installed. A folder without them installs nothing.
    void qtTextsAreChinese()
    {
        QTemporaryDir empty;
        QVERIFY(!loadQtTranslations(*QCoreApplication::instance(), empty.path()));
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
            QSKIP("Qt's Chinese texts are not installed on this machine");
        QVERIFY(loadQtTranslations(*QCoreApplication::instance(), folder));
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tessaly淘宝购物平台"), QStringLiteral("第一页"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    }

    // A folder the program cannot run on: the same error, and nothing left behind, no file written
    // and no thread still running (the skin reads ahead on threads of its own before the settings
    // refuse its password).
    void startUpFailures_data()
    {
        QTest::addColumn<QString>("remove"); // empty: the site settings give the wrong archive password
        QTest::addColumn<QString>("says");
        QTest::newRow("no site settings") << QStringLiteral("data/site.ini") << QStringLiteral("site.ini");
        QTest::newRow("no archive") << QStringLiteral("data/skin.isn") << QStringLiteral("skin.isn");
        QTest::newRow("wrong archive password") << QString() << QStringLiteral("ArchivePassword");
    }
    void startUpFailures()
    {
        QFETCH(QString, remove);
        QFETCH(QString, says);
        const auto restore = editSite([&remove](SiteSettings& site) {
            if (remove.isEmpty())
                site.archivePassword = QStringLiteral("not-the-archives-pw"); // 19 characters, as a password is
        });
        if (!remove.isEmpty())
            QVERIFY(QFile::rename(m_appPath + remove, m_appPath + remove + QStringLiteral(".away")));
        const QStringList files = tessaly::test::folderSnapshot(m_app.path());
        const int threads = threadCount();
        QString error;
        try {
            Program program(AppFolders(m_appPath), recordingHooks());
        } catch (const TessalyError& e) {
            error = e.message();
        }
        QCOMPARE(threadCount(), threads);
        QCOMPARE(tessaly::test::folderSnapshot(m_app.path()), files);
        if (!remove.isEmpty())
            QVERIFY(QFile::rename(m_appPath + remove + QStringLiteral(".away"), m_appPath + remove));
        QVERIFY2(error.contains(says), qPrintable(error));
        QVERIFY(m_messages.isEmpty());
    }

    // A link in the cache folder's place: the window says once that it keeps no thumbnail on disk and
    // lists as usual, no picture is fetched, and the folder the link leads to is left as it was.
    void linkedCacheFolderIsSaidOnce()
    {
        const QString temp = m_appPath + QStringLiteral("temp");
        QDir(temp).removeRecursively();
        QTemporaryDir elsewhere;
        QFile theirs(elsewhere.filePath(QStringLiteral("notes.txt")));
        QVERIFY(theirs.open(QIODevice::WriteOnly) && theirs.write("theirs") == 6);
        theirs.close();
        QVERIFY(QFile::link(elsewhere.path(), temp));
        const auto unlink = qScopeGuard([&] { QFile::remove(temp); });
        const auto pictureRequests = [this] {
            int count = 0;
            for (const QJsonObject& line : m_gateway.logLines())
                count += line.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/pic/"));
            return count;
        };
        const int picturesBefore = pictureRequests();

        QVERIFY(open());
        QCOMPARE(rowCount(), 40);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith(QStringLiteral("提示|缩略图缓存文件夹 ") + temp +
                                               QStringLiteral(" 是一个链接")),
                 qPrintable(m_messages.first()));
        QTRY_COMPARE(m_window->thumbnails().runningFetchers(), std::size_t(0));
        QCOMPARE(pictureRequests(), picturesBefore);
        m_window.reset();
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("notes.txt")});
        QVERIFY(QFileInfo(temp).isSymLink());
        QCOMPARE(m_messages.size(), 1);
    }

    // The desktop's message box shows its text as plain text: words from the platform that look like
    // markup load no picture and style nothing.
    void messageBoxShowsTextLiterally()
    {
        const QString text = QStringLiteral("<img width=3000 height=3000><b style=\"font-size:200px\">返现</b>");
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        QSize hint;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                shown = label->text();
                format = label->textFormat();
                hint = label->sizeHint();
            }
            keyClick(box, Qt::Key_Escape);
        });
        poll.start(20);
        MainWindowHooks::desktop().message(QStringLiteral("提示"), text);
        QCOMPARE(shown, text);
        QVERIFY2(hint.width() < 1000 && hint.height() < 100,
                 qPrintable(QStringLiteral("%1 x %2").arg(hint.width()).arg(hint.height())));
        QCOMPARE(format, Qt::PlainText);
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
