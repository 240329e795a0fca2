#include "views/drawnview.h"

#include <QAbstractItemView>

void bindDrawnView(QAbstractItemView& view, QAbstractItemModel& model, QAbstractItemDelegate& delegate,
                   QObject& watcher)
{
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setMouseTracking(true);
    view.viewport()->setMouseTracking(true);
    view.viewport()->installEventFilter(&watcher);
}

void unbindDrawnView(QAbstractItemView* view, QObject& watcher)
{
    if (!view)
        return;
    view->viewport()->removeEventFilter(&watcher);
    view->setItemDelegate(nullptr);
    view->setModel(nullptr);
}
