/*
 * Collects the screen rectangles of a window's visible, named widgets and saves them as JSON.
 */
#include "app/layoutfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QWidget>

namespace {

QJsonArray placeOf(const QWidget& w)
{
    const QPoint g = w.mapToGlobal(QPoint(0, 0));
    return QJsonArray{g.x(), g.y(), w.width(), w.height()};
}

} // namespace

bool writeLayoutFile(const QString& path, const QWidget& window, const QWidget& clientArea)
{
    QJsonObject controls;
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    for (const QWidget* w : widgets)
        if (!w->objectName().isEmpty() && w->isVisible())
            controls.insert(w->objectName(), placeOf(*w));
    // Inserted after the loop, so this entry replaces one of the same name and is present even
    // when the client area is hidden.
    controls.insert(QStringLiteral("clientArea"), placeOf(clientArea));
    QSaveFile f(path);
    // The target file is replaced only by a successful commit.
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(controls).toJson()) >= 0 && f.commit();
}
