/*
 * Fills the menu bar, the games pop-up and the tray menu. Commands from the table appear as the
 * shared actions of WindowActions, so a game in the menu bar and in the pop-up is one object, and
 * a change to it shows in both. Only the cache switch and the two tray entries are made here.
 */
#include "app/windowmenus.h"

#include "app/panelparts.h"
#include "app/windowactions.h"
#include "store/settings.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

WindowMenus::WindowMenus(const WindowActions& actions, Settings& settings, QMenuBar* bar, QWidget* window,
                         const QString& trayTip, bool withTray)
    : QObject(window)
{
    const std::vector<WindowCommand>& commands = windowCommands();
    // Adds a menu's commands in table order. addAction() takes no ownership of an existing action,
    // so the same one can sit in several menus.
    const auto addCommands = [&](CommandMenu menu, QMenu* into) {
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (commands[i].menu == menu)
                into->addAction(actions.action(i));
    };

    addCommands(CommandMenu::System, bar->addMenu(QStringLiteral("系   统(&F)")));

    QMenu* settingsMenu = bar->addMenu(QStringLiteral("设   置(&S)"));
    QAction* cacheAction = settingsMenu->addAction(QStringLiteral("数据缓存"));
    cacheAction->setObjectName(QStringLiteral("cacheAction"));
    cacheAction->setCheckable(true);
    // setChecked() does not emit triggered(), so showing the stored state never writes it back;
    // only the user's choice does.
    cacheAction->setChecked(settings.cacheEnabled());
    connect(cacheAction, &QAction::triggered, this, [&settings](bool checked) { settings.setCacheEnabled(checked); });

    addCommands(CommandMenu::Links, bar->addMenu(QStringLiteral("淘宝快捷通道(&K)")));
    addCommands(CommandMenu::Games, bar->addMenu(QStringLiteral("小游戏(&T)")));
    addCommands(CommandMenu::Help, bar->addMenu(QStringLiteral("帮   助(&H)")));

    m_gamesMenu = new QMenu(window);
    m_gamesMenu->setObjectName(QStringLiteral("gamesMenu"));
    addCommands(CommandMenu::Games, m_gamesMenu);
    // popup() returns at once, so the code that emitted the signal goes on while the menu is open.
    connect(&actions, &WindowActions::gamesMenuRequested, this, [this] { m_gamesMenu->popup(QCursor::pos()); });

    buildTray(window, trayTip, withTray);
}

void WindowMenus::buildTray(QWidget* window, const QString& trayTip, bool withTray)
{
    // The window owns this menu, because setContextMenu() takes no ownership. It is made even when
    // no icon follows.
    auto* trayMenu = new QMenu(window);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayMenu->setProperty("plain", true);
    connect(trayMenu->addAction(QStringLiteral("显示界面")), &QAction::triggered, this, &WindowMenus::restoreRequested);
    trayMenu->addSeparator();
    // This entry calls quit() on the application itself, whereas the table's 退出 goes through
    // exitRequested().
    connect(trayMenu->addAction(QStringLiteral("退出")), &QAction::triggered, qApp, &QCoreApplication::quit);

    // Without a notification area the window is never hidden, so there is always a way back.
    if (!withTray)
        return;
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setIcon(programIcon());
    m_trayIcon->setToolTip(trayTip);
    m_trayIcon->setContextMenu(trayMenu);
    // A click brings the window back, as on the other Linux desktops, and so does a double-click; the
    // right button opens the menu.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT restoreRequested();
    });
    m_trayIcon->show();
}
