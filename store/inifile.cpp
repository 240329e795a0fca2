/*
 * Turns settings text into a lookup table in one pass: the constructor walks the split lines,
 * remembers the section last opened and stores each value under a combined key, which both lookups
 * build the same way.
 */
#include "store/inifile.h"

#include "store/text.h"

static QString makeKey(const QString& section, const QString& key)
{
    // Parsed lines hold no line feed, so it cannot occur inside either part and two different
    // pairs cannot run together into one key.
    return section.toCaseFolded() + u'\n' + key.toCaseFolded();
}

QList<IniLine> splitIniLines(const QString& text)
{
    QList<IniLine> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        qsizetype next = end;
        if (next < text.size())
            next += (text[next] == u'\r' && next + 1 < text.size() && text[next + 1] == u'\n') ? 2 : 1;
        lines.append({text.mid(start, end - start), text.mid(end, next - end)});
        start = next;
    }
    return lines;
}

IniText::IniText(const QString& text)
{
    // Keys above the first header are stored under the empty section.
    QString section;
    for (const IniLine& raw : splitIniLines(text)) {
        const QString line = trimBlanks(raw.text);
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = trimBlanks(line.mid(1, line.size() - 2));
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString k = makeKey(section, trimBlanks(line.left(eq)));
        if (!m_values.contains(k))
            m_values.insert(k, trimBlanks(line.mid(eq + 1)));
    }
}

QString IniText::readString(const QString& section, const QString& key, const QString& fallback) const
{
    return m_values.value(makeKey(section, key), fallback);
}

bool IniText::hasKey(const QString& section, const QString& key) const
{
    return m_values.contains(makeKey(section, key));
}
