#pragma once
#include "store/store.h"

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
    std::function<void(const QString& caption, const QString& text)> Message;
    std::function<void(const QUrl& url)> OpenUrl;
    static MainWindowHooks Desktop();
};

// The main window: start-up and tear-down, the query controller, the commands and the layout.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // appPath ends with a slash. Throws TessalyError when the site settings, the archive or the
    // store cannot be made; nothing is left behind then.
    explicit MainWindow(const QString& appPath, MainWindowHooks hooks = MainWindowHooks::Desktop(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- query state
    bool FirstShow = true;
    QString CurrentKeyword;
    QString CurrentCid;
    int queryMode = -1;
    int CurrentPage = 1;
    QByteArray LastListUrl;
    int SortTag = 0; // shared by the sort buttons: 0 after start, flipped by every press

    // --- program-wide objects, owned here
    std::unique_ptr<ZipFile> Archive;
    std::unique_ptr<Store> store;
    std::unique_ptr<ItemList> itemList;
    std::unique_ptr<CategoryTree> categoryTree;
    QPointer<PreviewWindow> Preview;
    QSystemTrayIcon* TrayIcon = nullptr;

    // --- operations of the query controller
    void FillPageList();
    void Search();
    void PreviousPage();
    void NextPage();
    void PageChosen();
    void ListHome();
    void ListCategory(const QString& cid);
    void OpenFavorites();
    void BackFromFavorites();
    QByteArray ListPage(int page); // builds, records as LastListUrl and loads the page's address
    void LoadItems(const QByteArray& url);
    // Empties the list before a new one: rows, records, the note, and the sort box back on the
    // platform's order.
    void ClearList();
    void LoadCategories(const QString& parentCid);
    void ShowFavorites();
    void SortBy(quint8 column);
    void SortBoxChosen(int index);

    // --- commands
    void OpenAddress(const QString& address);
    void SimilarItems();
    void GoShop();
    void RestoreFromTray();
    void ItemListPressed(Qt::MouseButton button, const QPoint& pos);
    void CategoryPressed(const QModelIndex& node, Qt::MouseButton button, bool doubleClick);
    void UpdatePreviewAnchor();
    void FormResize();

    // --- controls, named as the window's designer named them
    QWidget* Client = nullptr;
    QWidget* Pnl_Tools = nullptr;
    QLabel* img_st = nullptr;
    PictureButton *xb_Nv = nullptr, *xb_Nan = nullptr, *xb_Huanguan = nullptr, *xb_game = nullptr, *xb_help = nullptr,
               *xb_jx = nullptr, *xb_pagehome = nullptr, *xb_exit = nullptr;
    QFrame* pnl_left = nullptr;
    PictureButton* b_sc = nullptr;
    QLabel* img_shopclass = nullptr;
    QTreeView* vlefttree = nullptr;
    QWidget* pnl_load = nullptr;
    QLabel* img_load = nullptr;
    QMovie* LoadMovie = nullptr;
    QFrame* pnl_top = nullptr;
    QComboBox* cb_paixu = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* E_Serch = nullptr;
    PictureButton* b_Srech = nullptr;
    QFrame* pnl_bottom = nullptr;
    QWidget* pnl_Ttop = nullptr;
    QLabel* img_top = nullptr;
    QLabel* L_Sort = nullptr;
    PictureButton *b_xin = nullptr, *b_jiage = nullptr, *b_xiao = nullptr, *b_fan = nullptr, *b_fshop = nullptr;
    QListView* itemTree = nullptr;
    QWidget* pnl_PageControls = nullptr;
    QPushButton* B_PFrist = nullptr;
    PageBox* cbox_pagecount = nullptr;
    QPushButton* b_Pnext = nullptr;
    QTimer* trm_load = nullptr;
    // Why the item list or the category tree is empty, inside them.
    ListNote* ItemNote = nullptr;
    ListNote* CategoryNote = nullptr;
    QMenu *Pop_MShop = nullptr, *pop_game = nullptr, *pop_tray = nullptr;
    QAction *N4 = nullptr, *N_Db = nullptr, *N_DbSeparator = nullptr, *N_Goshop = nullptr;
    QAction *N_About = nullptr, *N8 = nullptr, *N14 = nullptr;

Q_SIGNALS:
    // The first listing (items and top-level categories) is on screen.
    void FirstListingDone();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void BuildTray();
    void DressWindow();
    void SkinButton(PictureButton* button, const QString& baseName);
    void FirstListing();
    void WriteLayout();
    void ThumbnailReady(const QString& id);
    void HidePreview();
    void Message(const QString& text);

    MainWindowHooks Hooks;
    std::unique_ptr<DocumentLoader> Loader;
    // Finished thumbnails arrive here from the workers as queued calls; it outlives the workers.
    std::unique_ptr<QObject> ThumbnailRelay;
    void FitOuterSize();
    bool OuterSizeFixed = false;
    QSize AppliedFrame; // the frame the outer size was last fitted to
};

// Dresses the application's widgets with the skin's style sheet.
void ApplySkinStyle(QApplication& app);

// The program: the application, the window, the event loop. Returns the exit status.
int RunTessaly(int argc, char** argv);
