#pragma once
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QWidget;
class Settings;
class WindowActions;

// The menus of the window: the menu bar's (系统, 设置, 淘宝快捷通道, 小游戏, 帮助), the games menu the
// tool bar's 游戏 pops up, and the tray icon with its menu. The links and commands are the window's
// actions, in the menus their table names; 数据缓存 switches whether the thumbnail cache is kept.
class WindowMenus : public QObject {
    Q_OBJECT
public:
    // The menus are made in bar and, for the pop-ups, as window's; settings hold the cache flag and
    // must outlive the menus. trayTip is the tray icon's tip; the icon is made only withTray, where the
    // desktop has a notification area.
    WindowMenus(const WindowActions& actions, Settings& settings, QMenuBar* bar, QWidget* window,
                const QString& trayTip, bool withTray);

    // The tray icon, while the desktop has a notification area; null otherwise.
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }

Q_SIGNALS:
    // 显示界面 was chosen in the tray menu, or the tray icon clicked or double-clicked.
    void restoreRequested();

private:
    void buildTray(QWidget* window, const QString& trayTip, bool withTray);

    QMenu* m_gamesMenu = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
};
