#include "views/picturebutton.h"

#include "skin/zipfile.h"

#include <QEnterEvent>
#include <QPainter>

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void PictureButton::setStatePicture(int state, const QImage& picture)
{
    if (state < Normal || state > Pressed)
        return;
    m_pictures[static_cast<std::size_t>(state - 1)] = picture;
    if (state == Normal)
        updateGeometry();
    update();
}

void PictureButton::setStatePictures(ZipFile& archive, const QString& baseName)
{
    QImage scratch;
    for (int state = Normal; state <= Pressed; ++state) {
        if (archive.loadBitmap(baseName + u'_' + QString::number(state), scratch))
            setStatePicture(state, scratch);
    }
}

const QImage& PictureButton::statePicture(int state) const
{
    static const QImage none;
    if (state < Normal || state > Pressed)
        return none;
    return m_pictures[static_cast<std::size_t>(state - 1)];
}

int PictureButton::currentState() const
{
    if (isDown())
        return Pressed;
    if (m_mouseOver)
        return Hovered;
    return Normal;
}

QSize PictureButton::sizeHint() const
{
    const QImage& normal = m_pictures[0];
    return normal.isNull() ? QSize(0, 0) : normal.size();
}

void PictureButton::paintEvent(QPaintEvent*)
{
    const QImage& picture = statePicture(currentState());
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), picture);
}

void PictureButton::enterEvent(QEnterEvent* event)
{
    m_mouseOver = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event)
{
    m_mouseOver = false;
    update();
    QAbstractButton::leaveEvent(event);
}
