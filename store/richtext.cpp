#include "store/richtext.h"

#include <QTextDocument>

QString richTextOf(const QString& plain)
{
    if (plain.isEmpty())
        return {};
    // Escapes <, > and &, turns each line break into <br> and wraps the whole in a paragraph, which
    // every Qt::AutoText sink takes for rich text, so the escapes are read back as the characters.
    return Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal);
}
