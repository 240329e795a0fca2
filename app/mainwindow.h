#pragma once
#include "skin/skin.h"
#include "store/favorites.h"
#include "store/itemstore.h"
#include "store/settings.h"
#include "thumbnails/thumbnailcache.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QApplication;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMovie;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeView;
class QWidget;
class QModelIndex;
class DocumentLoader;
class ItemList;
class PageBox;
class PictureButton;
class PreviewWindow;
class CategoryTree;
class ListNote;

// How the window reaches the desktop. The program uses message boxes and the desktop's browser;
// tests record what would have been shown or opened.
struct MainWindowHooks {
    std::function<void(const QString& caption, const QString& text)> message;
    std::function<void(const QUrl& url)> openUrl;
    static MainWindowHooks desktop();
};

// The main window: start-up and tear-down, the query controller, the commands and the layout.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // appPath ends with a slash. Throws TessalyError when the site settings, the archive or the
    // store cannot be made; nothing is left behind then.
    explicit MainWindow(const QString& appPath, MainWindowHooks hooks = MainWindowHooks::desktop(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- query state
    bool firstShow = true;
    QString currentKeyword;
    QString currentCid;
    int queryMode = -1;
    int currentPage = 1;
    QByteArray lastListUrl;
    int sortTag = 0; // shared by the sort buttons: 0 after start, flipped by every press

    // --- program-wide objects, owned here
    std::unique_ptr<Skin> skin;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ThumbnailCache> thumbnails;
    std::unique_ptr<Favorites> favorites;
    std::unique_ptr<ItemStore> items;
    Item selectedItem; // the row the item menu was opened on: the shop command goes to its shop
    std::unique_ptr<ItemList> itemList;
    std::unique_ptr<CategoryTree> categoryTree;
    QPointer<PreviewWindow> preview;
    QSystemTrayIcon* trayIcon = nullptr;

    // --- operations of the query controller
    void fillPageList();
    void search();
    void previousPage();
    void nextPage();
    void pageChosen();
    void listHome();
    void listCategory(const QString& cid);
    void openFavorites();
    void backFromFavorites();
    QByteArray listPage(int page); // builds, records as lastListUrl and loads the page's address
    void loadItems(const QByteArray& url);
    // Empties the list before a new one: rows, records, the note, and the sort box back on the
    // platform's order.
    void clearList();
    void loadCategories(const QString& parentCid);
    void showFavorites();
    void sortBy(quint8 column);
    void sortBoxChosen(int index);

    // --- commands
    void openAddress(const QString& address);
    void similarItems();
    void goToShop();
    void restoreFromTray();
    void itemListPressed(Qt::MouseButton button, const QPoint& pos);
    void categoryPressed(const QModelIndex& node, Qt::MouseButton button, bool doubleClick);
    void updatePreviewAnchor();
    void layOutControls();

    // --- controls
    QWidget* clientArea = nullptr;
    QWidget* toolBarPanel = nullptr;
    QLabel* toolBarPicture = nullptr;
    PictureButton *womenswearButton = nullptr, *menswearButton = nullptr, *crownShopsButton = nullptr, *gamesButton = nullptr, *helpButton = nullptr,
               *selectionsButton = nullptr, *homeButton = nullptr, *exitButton = nullptr;
    QFrame* categoryPanel = nullptr;
    PictureButton* favoritesButton = nullptr;
    QLabel* categoryHeaderPicture = nullptr;
    QTreeView* categoryView = nullptr;
    QWidget* loadingPanel = nullptr;
    QLabel* loadingPicture = nullptr;
    QMovie* loadingMovie = nullptr;
    QFrame* searchPanel = nullptr;
    QComboBox* sortBox = nullptr;
    QLabel* keywordLabel = nullptr;
    QLineEdit* searchEdit = nullptr;
    PictureButton* searchButton = nullptr;
    QFrame* listPanel = nullptr;
    QWidget* sortBar = nullptr;
    QLabel* sortBarPicture = nullptr;
    QLabel* sortLabel = nullptr;
    PictureButton *creditSortButton = nullptr, *priceSortButton = nullptr, *salesSortButton = nullptr, *cashBackSortButton = nullptr, *backToShopButton = nullptr;
    QListView* itemView = nullptr;
    QWidget* pagePanel = nullptr;
    QPushButton* previousPageButton = nullptr;
    PageBox* pageBox = nullptr;
    QPushButton* nextPageButton = nullptr;
    QTimer* firstListingTimer = nullptr;
    // Why the item list or the category tree is empty, inside them.
    ListNote* itemNote = nullptr;
    ListNote* categoryNote = nullptr;
    QMenu *itemMenu = nullptr, *gamesMenu = nullptr, *trayMenu = nullptr;
    QAction *cacheAction = nullptr, *similarItemsAction = nullptr, *similarItemsSeparator = nullptr, *goToShopAction = nullptr;
    QAction *aboutAction = nullptr, *feedbackAction = nullptr, *cashBackToolAction = nullptr;

Q_SIGNALS:
    // The first listing (items and top-level categories) is on screen.
    void firstListingDone();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void buildTray();
    void dressWindow();
    void skinButton(PictureButton* button, const QString& baseName);
    void firstListing();
    void writeLayout();
    void thumbnailReady(const QString& id);
    void hidePreview();
    void showMessage(const QString& text);

    MainWindowHooks m_hooks;
    std::unique_ptr<DocumentLoader> m_loader;
    // Finished thumbnails arrive here from the workers as queued calls; it outlives the workers.
    std::unique_ptr<QObject> m_thumbnailRelay;
    void fitOuterSize();
    QSize m_appliedFrame; // the frame the outer size was last fitted to
};

// Dresses the application's widgets with the skin's style sheet.
void applySkinStyle(QApplication& app);

// The program: the application, the window, the event loop. Returns the exit status.
int runTessaly(int argc, char** argv);
