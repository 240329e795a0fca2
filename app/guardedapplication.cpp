#include "app/guardedapplication.h"

#include "store/errors.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace {
const QString kTitle = QStringLiteral("Tessaly淘宝购物平台");
}

std::function<void(const QString&)> GuardedApplication::errorSink;

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void GuardedApplication::showError(const QString& message)
{
    if (errorSink)
        errorSink(message);
    else
        showMessageBox(QMessageBox::Critical, kTitle, message);
}

void GuardedApplication::showMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText); // a message may carry the platform's words
    // Qt makes a box as wide as its text, and allows for the title only as the box's own font draws
    // it: the window manager's larger, bold title and its frame buttons then cut it short. A strut
    // across the box's grid keeps room for the title drawn that way and for the buttons.
    QFont titleFont = box.font();
    titleFont.setBold(true);
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    else
        titleFont.setPixelSize(titleFont.pixelSize() * 13 / 10);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(caption) + 160;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box.exec();
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const TessalyError& e) {
        showError(e.message());
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
    return false;
}
