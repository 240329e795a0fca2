#pragma once
#include <QFont>
#include <QString>

// The face every drawn row uses: "新宋体" where the system has it, else an installed CJK family, so
// titles never fall back glyph by glyph into fonts of other widths.
QString rowFontFamily();

// Sizes are the points of a 96-dpi desktop turned into pixels (9 pt is 12 px, 15 pt is 20 px): the rows
// place their texts at fixed pixel positions, so the text must not grow with the screen's dpi.
QFont rowFont(int points, bool bold = false);
