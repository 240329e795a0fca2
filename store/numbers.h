#pragma once
#include <QString>
#include <QStringView>

#include <charconv>
#include <cmath>
#include <optional>

// A plain decimal ("71.40", "3", "0.5": digits, at most one inner point, no leading zeros) read
// straight from its characters. Returns false for anything else (signs, exponents, blanks, "n/a"),
// which callers hand to QString::toDouble. Both give the correctly rounded value, so a caller's result
// is the same either way; the plain form is nearly every number the platform sends.
inline bool parsePlainDecimal(QStringView text, double& value)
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

// A decimal as QString::toDouble reads it (blanks around it allowed), through the plain form first.
// "inf", "nan" and a text too large for a double ("1e309") are no number: *ok is false for them, so a
// favourite stored with such a value reads as missing rather than as infinity. 0 when *ok is false.
inline double readDecimal(const QString& text, bool* ok)
{
    double value = 0;
    if (parsePlainDecimal(text, value)) {
        *ok = true;
        return value;
    }
    value = text.trimmed().toDouble(ok);
    if (!*ok || !std::isfinite(value)) {
        *ok = false;
        return 0.0;
    }
    return value;
}

// A field's decimal, 0 when it is not one (or not finite): a bad number costs its field, not the item.
inline double decimalOrZero(const QString& text)
{
    bool ok = false;
    const double v = readDecimal(text, &ok);
    return ok ? v : 0.0;
}

// A value worked out from the fields (a product, a quotient) that overflowed to infinity, or is no
// number at all, counts as missing, as a field that is not a number does.
inline double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// A field's whole number, 0 when it is not one.
inline qint32 integerOrZero(const QString& text)
{
    bool ok = false;
    const qint32 v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// The whole number nearest to a plain decimal with at most two decimals and at most nine whole digits
// ("71.40", "3", "12.5"), halves away from zero, read from its digits alone. Returns false for anything
// else. With so few digits the double nearest to the text can never cross a half, so this is exactly
// std::round of parsePlainDecimal's value, at a fraction of the cost.
inline bool plainWholeNumber(QStringView text, qint32& whole)
{
    const qsizetype n = text.size();
    const qsizetype point = text.indexOf(u'.');
    const qsizetype wholeDigits = point < 0 ? n : point;
    if (wholeDigits < 1 || wholeDigits > 9 || (point >= 0 && (n - point - 1 < 1 || n - point - 1 > 2)))
        return false;
    if (text[0] == u'0' && wholeDigits > 1)
        return false;
    qint32 value = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (i == point)
            continue;
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        if (i < wholeDigits)
            value = value * 10 + (c - u'0');
    }
    whole = value + (point >= 0 && text[point + 1].unicode() >= u'5' ? 1 : 0);
    return true;
}

// Bounds of what a price, a rate or an amount from the platform can be: a price (and any amount of
// money, a commission or a coupon) under a hundred million yuan, a rate in percent under 100.
inline constexpr double kMaxYuan = 100000000.0;
inline constexpr double kMaxRatePercent = 100.0;

// An amount as the platform sends it: a plain non-negative decimal ("71.40", "0.5") below bound. Anything
// else (a sign, an exponent, "NaN", markup, a number past the bound) is no amount: nothing.
inline std::optional<double> readAmount(QStringView text, double bound = kMaxYuan)
{
    double value = 0;
    if (!parsePlainDecimal(text.trimmed(), value) || !(value < bound))
        return std::nullopt;
    return value;
}

// A price as the rows and the tool show it: the text itself when it is an amount, else empty (missing),
// so what shows is always the number that was read.
inline QString priceText(const QString& text)
{
    const QString trimmed = text.trimmed();
    return readAmount(trimmed) ? trimmed : QStringLiteral(""); // empty, not null: stored as text
}
