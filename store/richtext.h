#pragma once
#include <QString>

// Text from the platform (titles, nicks, coupons, category names, its messages) is plain text. A sink
// that guesses rich text from the text itself (a tooltip, a label or message box left at Qt::AutoText)
// would otherwise lay out its tags: load pictures, at any size, from any file, or draw styled text
// that was never there. This turns plain text into rich text that shows it literally, its line breaks
// kept; an empty text stays empty, so a sink that shows nothing for it still does.
QString richTextOf(const QString& plain);
