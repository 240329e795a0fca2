#include "views/drawnview.h"

#include <QAbstractItemView>

void setUpDrawnView(QAbstractItemView& view)
{
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setMouseTracking(true);
    view.viewport()->setMouseTracking(true);
}
