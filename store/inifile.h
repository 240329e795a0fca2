#pragma once
#include <QHash>
#include <QList>
#include <QString>

// One line of INI text and the line end that follows it: CR LF, LF, CR alone, or nothing at the end.
struct IniLine {
    QString text;
    QString end;
};
// Splits at every line end the reader accepts, so that joining Text + End gives the text back.
QList<IniLine> splitIniLines(const QString& text);

// INI text with the rules of the program's settings files: lines trimmed of blanks and control
// characters (trimBlanks), ';' comments, "[name]" opens a section, "name = value" trimmed on both
// sides; section and key names match without regard to case; a missing key reads as the empty
// string; the first occurrence of a key wins.
class IniText {
public:
    IniText() = default;
    explicit IniText(const QString& text);
    QString readString(const QString& section, const QString& key, const QString& fallback = {}) const;
    bool hasKey(const QString& section, const QString& key) const;

private:
    QHash<QString, QString> m_values; // "section\nkey", both case-folded
};
