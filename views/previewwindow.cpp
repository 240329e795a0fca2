/*
 * Loads an item's thumbnail through the cache and keeps two pictures: the one read and the one
 * fitted to the view, which is all that painting uses.
 */
#include "views/previewwindow.h"

#include "thumbnails/thumbnailcache.h"

#include <QPainter>

PreviewWindow::PreviewWindow(const ThumbnailCache& thumbnails, QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_thumbnails(thumbnails)
{
    setObjectName(QStringLiteral("previewWindow"));
    setWindowTitle(QStringLiteral("frm_imgframe"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(windowSize, windowSize);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
}

bool PreviewWindow::showPicture(const QString& id)
{
    QImage picture;
    if (!m_thumbnails.loadFitted(id, QSize(viewSize, viewSize) * 2, picture))
        return false;
    // Replaced only after a successful load, so a failure leaves both pictures as they were.
    m_picture = std::move(picture);
    // Scaled once here rather than at every paint.
    if (m_picture.width() > viewSize || m_picture.height() > viewSize)
        m_shown = m_picture.scaled(viewSize, viewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else
        m_shown = m_picture;
    update();
    return true;
}

// A shown picture of 200 x 100 is drawn at (11, 61): half the spare room on each axis, plus one
// pixel for the frame.
void PreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Centred inside the frame, its shape kept.
    if (!m_shown.isNull())
        painter.drawImage(QPoint(1 + (viewSize - m_shown.width()) / 2, 1 + (viewSize - m_shown.height()) / 2), m_shown);
    painter.setPen(QPen(QColor(255, 0, 0), 0));
    painter.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen reaches one pixel past the given width and height, so without
    // the - 1 the right and bottom edges would fall outside the window.
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));
}
