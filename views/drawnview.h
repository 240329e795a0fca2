#pragma once

class QAbstractItemView;

// A view whose rows are all drawn by the program's own delegate and followed by the pointer: one row
// selected at a time, nothing edited in place, every mouse move seen.
void setUpDrawnView(QAbstractItemView& view);
