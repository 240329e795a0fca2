/*
 * Helpers that make and dress the panels' widgets and tie keys to buttons: addKey() makes the
 * shortcut's action, the caller connects it to clickIfAvailable(), and withKey() writes the same
 * shortcut into the tip.
 */
#include "app/panelparts.h"

#include "store/pictureformat.h"

#include <QAbstractButton>
#include <QAction>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QPixmap>

QFont panelFont(const QStringList& families, int pixelSize, bool bold)
{
    QFont f;
    f.setFamilies(families + QStringList{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void dressAsSkinnedPanel(QFrame* panel, const char* name)
{
    panel->setObjectName(QString::fromLatin1(name));
    panel->setProperty("skin", QStringLiteral("panel"));
    panel->setFrameShape(QFrame::Box);
    panel->setLineWidth(1);
}

QWidget* plainPanel(QWidget* parent, const char* name)
{
    auto* p = new QWidget(parent);
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

QAction* addKey(QWidget* owner, const char* name, const QKeySequence& key)
{
    auto* action = new QAction(owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    // Being the owner's child is not enough: the shortcut works only once the action is added to a
    // widget.
    owner->addAction(action);
    return action;
}

void clickIfAvailable(QAbstractButton* button)
{
    // isEnabled() is also false under a disabled parent, while isHidden() tells only of the
    // button's own hiding.
    if (button->isEnabled() && !button->isHidden())
        button->click();
}

QString withKey(const QString& text, const QAction* action)
{
    return text + QStringLiteral(" (") + action->shortcut().toString(QKeySequence::NativeText) + u')';
}

QIcon programIcon()
{
    // The picture is in the program's resources, so applySkinStyle() must have registered them
    // first.
    return QIcon(QPixmap::fromImage(readPictureFile(QStringLiteral(":/tessaly/tessaly.png"), "png")));
}
