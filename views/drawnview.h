#pragma once

class QAbstractItemDelegate;
class QAbstractItemModel;
class QAbstractItemView;
class QObject;

// A view whose rows are all drawn by the program's own delegate and followed by the pointer: one row
// selected at a time, nothing edited in place, every mouse move seen by watcher.
void bindDrawnView(QAbstractItemView& view, QAbstractItemModel& model, QAbstractItemDelegate& delegate,
                   QObject& watcher);
// Leaves the view without the model and delegate: the view belongs to the window and may outlive the
// objects that bound it.
void unbindDrawnView(QAbstractItemView* view, QObject& watcher);
