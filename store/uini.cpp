/*
 * Parses INI text once into a map, from which the lookups answer without regard to case in section
 * or key. Lines that are blank, start with a semicolon or have no equals sign are skipped.
 */
#include "store/uini.h"

#include <QRegularExpression>
#include <QStringList>

// Values come from single lines, so the newline cannot occur in a parsed name and keeps "a" + "bc"
// apart from "ab" + "c".
static QString MakeKey(const QString& section, const QString& key)
{
    return section.toCaseFolded() + u'\n' + key.toCaseFolded();
}

TIniText::TIniText(const QString& text)
{
    QString section;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString k = MakeKey(section, line.left(eq).trimmed());
        // The first of duplicate keys wins.
        if (!Values.contains(k))
            Values.insert(k, line.mid(eq + 1).trimmed());
    }
}

QString TIniText::ReadString(const QString& section, const QString& key, const QString& fallback) const
{
    return Values.value(MakeKey(section, key), fallback);
}

bool TIniText::HasKey(const QString& section, const QString& key) const
{
    return Values.contains(MakeKey(section, key));
}
