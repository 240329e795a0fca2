/*
 * Paints one of three pictures according to the button's state, without a frame or caption. The
 * normal picture is read as soon as an archive is set, since sizeHint takes the button's size from
 * it, while the other two wait behind m_unread until statePicture is asked for them. The enter and
 * leave events, the held button and the mark together decide the state in currentState.
 */
#include "views/picturebutton.h"

#include "skin/zipfile.h"

#include <QEnterEvent>
#include <QPainter>

#include <utility>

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
    // A picture set by hand counts as read, so a later statePicture does not replace it with the
    // archive's.
    m_unread[static_cast<std::size_t>(state - 1)] = false;
    if (state == Normal)
        updateGeometry();
    update();
}

void PictureButton::setStatePictures(ZipFile& archive, const QString& baseName)
{
    // Only the normal picture is shown at first; each entry of the archive costs a key derivation,
    // so the window's first paint does not wait for the others.
    QImage normal;
    if (archive.loadBitmap(baseName + QStringLiteral("_1"), normal))
        setStatePicture(Normal, normal);
    m_archive = &archive;
    m_baseName = baseName;
    m_unread[Hovered - 1] = true;
    m_unread[Pressed - 1] = true;
}

const QImage& PictureButton::statePicture(int state) const
{
    static const QImage none;
    if (state < Normal || state > Pressed)
        return none;
    const auto at = static_cast<std::size_t>(state - 1);
    if (m_unread[at]) {
        // Cleared before the attempt, so a picture the archive lacks is looked for once and not
        // again at every paint.
        m_unread[at] = false;
        QImage picture;
        if (m_archive->loadBitmap(m_baseName + u'_' + QString::number(state), picture))
            m_pictures[at] = picture;
    }
    return m_pictures[at];
}

int PictureButton::currentState() const
{
    // The order decides: holding the button down wins over hovering, and hovering over the mark,
    // so a marked button still answers the pointer.
    if (isDown())
        return Pressed;
    if (m_mouseOver)
        return Hovered;
    return m_marked ? Pressed : Normal;
}

void PictureButton::setMarked(bool marked)
{
    if (std::exchange(m_marked, marked) != marked)
        update();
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
