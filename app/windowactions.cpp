/*
 * Holds the window's command table and turns each row into a QAction. Triggering an action hands
 * its row to perform(), which picks the signal to emit by the row's kind. The signals only
 * announce the command: opening an address, closing the window or popping up the games is left to
 * whoever is connected.
 */
#include "app/windowactions.h"

#include "store/settings.h"

#include <QAction>

// The table is made on the first call and lives until the program ends, so references to its rows
// stay valid. Each OpenAddress row sets exactly one of quickLink and sitePage, and the other kinds
// leave both null. A row ending in {} has a null button name and gets no button.
const std::vector<WindowCommand>& windowCommands()
{
    using M = CommandMenu;
    using K = CommandKind;
    // clang-format off
    static const std::vector<WindowCommand> commands{
        {"exitAction",         "退出",         M::System, true,  K::Exit,        nullptr,                  nullptr,                          {"exitButton", "退出", "xb_exit", 583}},
        {"womenswearAction",   "精品女装",     M::Links,  true,  K::OpenAddress, &Settings::womenswearUrl, nullptr,                          {"womenswearButton", "女装", "xb_vz", 24}},
        {"menswearAction",     "精品男装",     M::Links,  true,  K::OpenAddress, &Settings::menswearUrl,   nullptr,                          {"menswearButton", "男装", "xb_nan", 102}},
        {"crownShopsAction",   "皇冠店铺",     M::Links,  true,  K::OpenAddress, &Settings::crownShopsUrl, nullptr,                          {"crownShopsButton", "皇冠", "xb_huan", 181}},
        {"game3366Action",     "3366小游戏",   M::Games,  true,  K::OpenAddress, nullptr,                  &SiteSettings::game3366Url,       {}},
        {"game4399Action",     "4399小游戏",   M::Games,  true,  K::OpenAddress, nullptr,                  &SiteSettings::game4399Url,       {}},
        {"game7k7kAction",     "7K7K小游戏",   M::Games,  true,  K::OpenAddress, nullptr,                  &SiteSettings::game7k7kUrl,       {}},
        {"aboutAction",        "关于软件",     M::Help,   false, K::Nothing,     nullptr,                  nullptr,                          {}},
        {"helpAction",         "在线帮助",     M::Help,   true,  K::OpenAddress, nullptr,                  &SiteSettings::helpPageUrl,       {"helpButton", "帮助", "xb_help", 342}},
        {"feedbackAction",     "意见反馈",     M::Help,   false, K::Nothing,     nullptr,                  nullptr,                          {}},
        {"cashBackToolAction", "返现工具官方", M::Help,   false, K::OpenAddress, nullptr,                  &SiteSettings::cashBackToolUrl,   {}},
        {"gamesAction",        "游戏",         M::None,   true,  K::GamesMenu,   nullptr,                  nullptr,                          {"gamesButton", "游戏", "xb_game", 261}},
        {"selectionsAction",   "精选",         M::None,   true,  K::OpenAddress, nullptr,                  &SiteSettings::selectionsPageUrl, {"selectionsButton", "精选", "xb_jx", 422}},
        {"homeAction",         "首页",         M::None,   true,  K::ListHome,    nullptr,                  nullptr,                          {"homeButton", "首页", "xb_pagehome", 503}},
    };
    // clang-format on
    return commands;
}

WindowActions::WindowActions(const Settings& settings, QObject* parent) : QObject(parent), m_settings(settings)
{
    // m_actions grows in table order, which is what makes action(i) belong to windowCommands()[i].
    for (const WindowCommand& command : windowCommands()) {
        auto* action = new QAction(QString::fromUtf8(command.caption), this);
        action->setObjectName(QString::fromLatin1(command.name));
        action->setVisible(command.visible);
        // The row is captured by reference, which relies on the table being static; a row of a
        // temporary list would dangle here.
        connect(action, &QAction::triggered, this, [this, &command] { perform(command); });
        m_actions.push_back(action);
    }
}

void WindowActions::perform(const WindowCommand& command)
{
    switch (command.kind) {
    case CommandKind::OpenAddress:
        // quickLink points to a getter and is called, while sitePage points to a data member and
        // is read: womenswearAction calls womenswearUrl(), helpAction reads helpPageUrl from
        // site(). The address is looked up at each trigger, not when the action is made. A new
        // OpenAddress row must set one of the two, since a null sitePage would be dereferenced.
        Q_EMIT openRequested(command.quickLink ? (m_settings.*command.quickLink)()
                                               : m_settings.site().*command.sitePage);
        break;
    case CommandKind::Exit:
        Q_EMIT exitRequested();
        break;
    case CommandKind::GamesMenu:
        Q_EMIT gamesMenuRequested();
        break;
    case CommandKind::ListHome:
        Q_EMIT homeRequested();
        break;
    case CommandKind::Nothing:
        break;
    }
}
