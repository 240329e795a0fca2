#pragma once
#include <QFont>
#include <QKeySequence>
#include <QStringList>

class QAbstractButton;
class QAction;
class QFrame;
class QIcon;
class QWidget;

// What the window's panels share: their faces, their frames, their keys and the program's icon.

// The program's icon, the window's and the tray's.
QIcon programIcon();

// The window's own faces where the system has them, a CJK face for the Chinese texts otherwise.
QFont panelFont(const QStringList& families, int pixelSize, bool bold = false);
// A panel framed as the skin draws it.
void dressAsSkinnedPanel(QFrame* panel, const char* name);
// A named, unframed panel inside parent.
QWidget* plainPanel(QWidget* parent, const char* name);

// A key of owner's: each key does what its control does, through the control, so a disabled or
// hidden control leaves its key idle too.
QAction* addKey(QWidget* owner, const char* name, const QKeySequence& key);
void clickIfAvailable(QAbstractButton* button);
// A control's tip with the key that does the same, as the desktop writes it: "上一页 (Alt+Left)".
QString withKey(const QString& text, const QAction* action);
