/*
 * Draws a button from one picture per state: the press and hover flags choose the state, and
 * painting looks up its picture, drawing nothing when that is null.
 */
#include "views/uPicButton.h"

#include <QEnterEvent>
#include <QPainter>

TPicButton::TPicButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TPicButton::SetStatePicture(int state, const QImage& picture)
{
    if (state < Normal || state > Pressed)
        return;
    Pictures[static_cast<std::size_t>(state - 1)] = picture;
    // sizeHint reads the normal picture alone, so the others need a repaint but no new layout.
    if (state == Normal)
        updateGeometry();
    update();
}

const QImage& TPicButton::StatePicture(int state) const
{
    // Static, since the caller gets a reference that must outlive this call.
    static const QImage none;
    if (state < Normal || state > Pressed)
        return none;
    return Pictures[static_cast<std::size_t>(state - 1)];
}

int TPicButton::CurrentState() const
{
    // Down is tested first, so a button pressed under the mouse shows Pressed, not Hovered.
    if (isDown())
        return Pressed;
    if (MouseOver)
        return Hovered;
    return Normal;
}

QSize TPicButton::sizeHint() const
{
    const QImage& normal = Pictures[0];
    return normal.isNull() ? QSize(0, 0) : normal.size();
}

void TPicButton::paintEvent(QPaintEvent*)
{
    const QImage& picture = StatePicture(CurrentState());
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), picture);
}

void TPicButton::enterEvent(QEnterEvent* event)
{
    MouseOver = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TPicButton::leaveEvent(QEvent* event)
{
    MouseOver = false;
    update();
    QAbstractButton::leaveEvent(event);
}
