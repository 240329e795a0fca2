#pragma once
#include <QObject>
#include <QString>

#include <vector>

class QAction;
class Settings;
struct SiteSettings;

// The menu of the menu bar that offers a command; None: only its tool-bar button does.
enum class CommandMenu { None, System, Links, Games, Help };

// What a command does.
enum class CommandKind {
    OpenAddress, // opens the address the settings give it in the desktop's browser
    Exit,        // closes the window
    GamesMenu,   // pops the games up under the pointer
    ListHome,    // lists the home keyword's first page
    Nothing,     // an entry kept hidden in its menu
};

// A command's picture button on the tool bar. The caption is never drawn: it is what the picture shows,
// for assistive technology to read. No button where the name is null.
struct ToolBarButton {
    const char* name = nullptr;
    const char* caption = nullptr;
    const char* picture = nullptr; // the skin pictures' base name: <picture>_1 to _3
    int x = 0;                     // the left edge on the tool bar
};

// A command of the window, with every place it is offered.
struct WindowCommand {
    const char* name;    // the action's object name
    const char* caption; // the action's text, which its menu entry shows
    CommandMenu menu;
    bool visible; // false: in its menu, hidden
    CommandKind kind;
    // What an OpenAddress command opens: a quick link of the skin's settings, or else a page the site
    // settings name.
    const QString& (Settings::*quickLink)() const;
    QString SiteSettings::*sitePage;
    ToolBarButton button;
};

// The window's commands, in the order their menus list them.
const std::vector<WindowCommand>& windowCommands();

// One action for each command of windowCommands(), in the same order: its menu entries and its tool-bar
// button all trigger it, so each command is said once. The actions are its children.
class WindowActions : public QObject {
    Q_OBJECT
public:
    // settings give the addresses; they must outlive the actions.
    explicit WindowActions(const Settings& settings, QObject* parent = nullptr);

    // The action of windowCommands()[index].
    QAction* action(std::size_t index) const { return m_actions.at(index); }

Q_SIGNALS:
    // An address command was triggered; the address may be empty, when the settings give none.
    void openRequested(const QString& address);
    void exitRequested();
    void gamesMenuRequested();
    void homeRequested();

private:
    void perform(const WindowCommand& command);

    const Settings& m_settings;
    std::vector<QAction*> m_actions;
};
