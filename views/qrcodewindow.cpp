/*
 * Shows a link as a QR code with a title and a hint, in a window that is filled anew by each
 * showCode. The code is made before any widget is touched, so a link that gives no picture returns
 * false and leaves the window as it was, apart from the kept m_code. Escape or a left click closes
 * it.
 */
#include "views/qrcodewindow.h"

#include "store/qrcode.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

QrCodeWindow::QrCodeWindow(QWidget* owner) : QWidget(owner, Qt::Dialog)
{
    setObjectName(QStringLiteral("qrCodeWindow"));
    setWindowTitle(QStringLiteral("手机扫码"));
    // Closing only hides the window, so the same object can show the next code.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setStyleSheet(QStringLiteral("QWidget#qrCodeWindow { background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("qrCodePicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("qrCodeTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_picture);
    layout->addWidget(m_title);
    // The window's own words under the title: what to do with it.
    auto* hint = new QLabel(QStringLiteral("用手机淘宝或相机扫描二维码（Esc 关闭）"), this);
    hint->setObjectName(QStringLiteral("qrCodeHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: #808080;"));
    layout->addWidget(hint);
}

bool QrCodeWindow::showCode(const QString& link, const QString& title)
{
    // A module of at least four pixels, and the whole code at least kLeastSide across.
    const QImage oneToOne = qrCodePicture(link.toUtf8(), 1);
    if (oneToOne.isNull())
        return false;
    // Adding the width less one makes the integer division round up; rounding down could leave the
    // code narrower than kLeastSide.
    const int scale = std::max(4, (kLeastSide + oneToOne.width() - 1) / oneToOne.width());
    m_code = qrCodePicture(link.toUtf8(), scale);
    if (m_code.isNull())
        return false;
    m_picture->setPixmap(QPixmap::fromImage(m_code));
    m_picture->setFixedSize(m_code.size());
    m_title->setText(title);
    m_title->setFixedWidth(m_code.width());
    // Before the move, which centres by rect() and so needs the new size.
    adjustSize();
    // Over the middle of the window it was asked from, where the eye already is.
    if (const QWidget* owner = parentWidget())
        move(owner->window()->frameGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    return true;
}

void QrCodeWindow::keyPressEvent(QKeyEvent* event)
{
    // A plain QWidget does not close on Escape as a QDialog does, even with the dialog window
    // flag.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QrCodeWindow::mousePressEvent(QMouseEvent* event)
{
    // The labels hold no links and pass presses on, so a click on the code or the title closes the
    // window too.
    if (event->button() == Qt::LeftButton) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}
