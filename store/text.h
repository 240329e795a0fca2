#pragma once
#include <QString>

// Removes leading and trailing blanks and control characters (U+0000 to U+0020), as the settings
// files and the search box are trimmed. QString::trimmed would also remove Unicode blanks such as the
// ideographic space U+3000, which belong to a caption or a keyword.
inline QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}
