/*
 * Picks one installed family for row text and builds fonts from it at pixel sizes.
 */
#include "views/viewfont.h"

#include <QFontDatabase>
#include <QStringList>

QString rowFontFamily()
{
    // Chosen on the first call and kept for the process; earlier names in wanted win.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        const QStringList wanted = {
            QStringLiteral("新宋体"),
            QStringLiteral("NSimSun"),
            QStringLiteral("WenQuanYi Micro Hei"),
            QStringLiteral("WenQuanYi Zen Hei"),
            QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Noto Serif CJK SC"),
            QStringLiteral("Source Han Sans SC"),
            QStringLiteral("AR PL UMing CN"),
            QStringLiteral("Droid Sans Fallback"),
        };
        for (const QString& name : wanted)
            if (installed.contains(name, Qt::CaseInsensitive))
                return name;
        return QFont().family();
    }();
    return family;
}

QFont rowFont(int points, bool bold)
{
    QFont font(rowFontFamily());
    // Adding 36, half of 72, rounds to the nearest pixel: 11 pt gives 1092 / 72 = 15, where plain
    // division would give 14.
    font.setPixelSize((points * 96 + 36) / 72);
    font.setBold(bold);
    return font;
}
