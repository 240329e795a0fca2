#pragma once
#include <QByteArray>
#include <QList>

// One query parameter as received, name and value percent-decoded.
struct QueryParam {
    QByteArray name;
    QByteArray value;
};

// Splits a raw query string at '&' and decodes %XX in names and values. A '+' stays a '+': the
// client escapes blanks as %20 and sends a literal plus unescaped inside values it signed as is.
QList<QueryParam> parseQuery(const QByteArray& rawQuery);
QByteArray percentDecode(const QByteArray& text);

// The signature the platform expects for these parameters under an app's secret: every element
// "name=value" (the sign parameter with its value emptied) loses its '=', '&' and "sign", the
// elements are sorted without regard to case with '_' and other punctuation before digits and letters,
// and the MD5 of the
// secret followed by the elements is written as upper-case hexadecimal.
QByteArray platformSignature(const QList<QueryParam>& params, const QByteArray& secret);

// The element order: punctuation ('_' included) before digits, digits before letters, letters without
// case, bytes outside ASCII last; a shorter element before a longer one it begins.
bool elementLess(const QByteArray& a, const QByteArray& b);
