#pragma once
#include "api/dialectcommon.h"
#include "app/appservices.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QTimer;
class QWidget;
class PlatformClient;
class QueryController;
class ItemActions;
class ItemMenu;
class ItemView;
class PreviewWindow;
class QrCodeWindow;
class SharePasswords;
class CategoryModel;
class CategoryPanel;
class ListPanel;
class PagingBar;
class SearchBar;
class SortController;
class ToolBarPanel;
class WindowActions;
class WindowMenus;

// How the window reaches the desktop. The program uses message boxes and the desktop's browser;
// tests record what would have been shown or opened.
struct MainWindowHooks {
    std::function<void(const QString& caption, const QString& text)> message;
    std::function<void(const QUrl& url)> openUrl;
    // Whether the desktop has a notification area for the tray icon; unset, the platform is asked.
    std::function<bool()> systemTrayAvailable;
    static MainWindowHooks desktop();
};

// The main window: the controls and their layout, the commands. What is listed is the query
// controller's business; the window shows what it reports.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // services are the program's, and outlive the window.
    explicit MainWindow(AppServices& services, MainWindowHooks hooks = MainWindowHooks::desktop(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the window shows and is shown from, for tools and tests that look behind the screen.
    QueryController& queries() { return m_services.queries(); }
    ItemModel& items() { return m_services.items(); }
    Favorites& favorites() { return m_services.favorites(); }
    const ThumbnailCache& thumbnails() const { return m_services.thumbnails(); }
    const Settings& settings() const { return m_services.settings(); }
    Skin& skin() { return m_services.skin(); }
    // The item the row menu was last opened on: the shop command goes to its shop.
    const Item& selectedItem() const;
    // The screen column the preview window's left edge keeps, beside the item list.
    int previewLeft() const;
    // Shows the window again from the tray or the task bar and brings it to the front.
    void restoreFromTray();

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
    void buildItemMenu();
    void buildShortcuts();
    void dressWindow();
    void connectQueries();
    void connectCategories();
    void firstListing();
    void writeLayout();
    // What acts on the item list's rows.
    void connectItemList();
    void itemMenuRequested(const QModelIndex& index, const QPoint& globalPos);
    void hidePreview();
    void showMessage(const QString& text);
    // An item's link as it may be passed on (shared or shown as a code); empty, and the list's note
    // saying why, when its host is not trusted.
    QUrl sharedLink(const QString& address);
    void fitOuterSize();
    QSize frameExtent() const; // what the window manager's frame adds to the window, 0 x 0 without one

    // --- commands
    void openAddress(const QString& address);
    void similarItems();
    void updatePreviewAnchor();
    void layOutControls();

    AppServices& m_services;
    MainWindowHooks m_hooks;
    bool m_firstShow = true;

    ItemActions* m_itemActions = nullptr;
    CategoryModel* m_categoryModel = nullptr;
    QPointer<PreviewWindow> m_preview;
    WindowActions* m_actions = nullptr;
    WindowMenus* m_menus = nullptr;
    QSize m_appliedFrame; // the frame the outer size was last fitted to
    bool m_layoutWritten = false;
    QTimer* m_frameTimer = nullptr; // looks for the frame for a while after the window is shown
    int m_frameChecks = 0;
    QTimer* m_layoutTimer = nullptr; // writes the places of the controls again after a resize

    // --- controls: the tool bar with the quick links
    QWidget* m_clientArea = nullptr; // everything below the menu bar
    ToolBarPanel* m_toolBarPanel = nullptr;
    // the category tree beside the list, and the search panel above it
    CategoryPanel* m_categoryPanel = nullptr;
    SearchBar* m_searchBar = nullptr;
    // the item list with its sort bar and filter strip, the paging strip under it
    ListPanel* m_listPanel = nullptr;
    ItemView* m_itemView = nullptr; // the list panel's
    PagingBar* m_pagingBar = nullptr;
    SortController* m_sorting = nullptr;
    ItemMenu* m_itemMenu = nullptr;
    QrCodeWindow* m_qrCodeWindow = nullptr;
    SharePasswords* m_sharePasswords = nullptr;
};
