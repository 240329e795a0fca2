#pragma once
#include <QString>

class QWidget;

// For automation: writes where each named, visible control inside window sits on screen, and the
// client area's place, as one JSON object of name: [x, y, width, height] in global coordinates.
// False when the file cannot be written.
bool writeLayoutFile(const QString& path, const QWidget& window, const QWidget& clientArea);
