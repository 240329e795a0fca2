#pragma once
#include <QStringView>

#include <charconv>

// A plain decimal ("71.40", "3", "0.5": digits, at most one inner point, no leading zeros) read
// straight from its characters. Returns false for anything else (signs, exponents, blanks, "n/a"),
// which callers hand to QString::toDouble. Both give the correctly rounded value, so a caller's result
// is the same either way; the plain form is nearly every number the platform sends.
inline bool ParsePlainDecimal(QStringView text, double& value)
{
    const qsizetype n = text.size();
    if (n == 0 || n > 32)
        return false;
    char digits[32];
    qsizetype point = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'.' && point < 0 && i > 0 && i + 1 < n)
            point = i;
        else if (c < u'0' || c > u'9')
            return false;
        digits[i] = static_cast<char>(c);
    }
    if (digits[0] == '0' && n > 1 && point != 1)
        return false;
    const auto [end, error] = std::from_chars(digits, digits + n, value);
    return error == std::errc() && end == digits + n;
}
