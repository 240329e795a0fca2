#pragma once
#include <QByteArray>
#include <QList>

#include <optional>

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

// How today's dialect signs: MD5 of secret + pairs + secret, or an HMAC (MD5 or SHA-256) keyed with the
// secret over the pairs.
enum class SignMethod { Md5, HmacMd5, HmacSha256 };

// "md5", "hmac", "hmac-sha256"; nullopt for any other name.
std::optional<SignMethod> signMethodNamed(const QByteArray& name);

// Today's signature: the parameters sorted by name in byte order, each name followed by its value,
// "sign" and parameters with an empty value left out; upper-case hexadecimal of the digest.
QByteArray tbkSignature(const QList<QueryParam>& params, const QByteArray& secret, SignMethod method);
