/*
 * Turns a raw query string into decoded name/value pairs and computes the upper-case hex signature
 * of such a list in either of two schemes. Parsing keeps the pairs in request order, and each
 * signing function sorts its own copy, so callers may pass parameters in the order received. Both
 * schemes work on decoded values, so decoding has to come first.
 */
#include "gateway/signature.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray percentDecode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // A '%' without two hex digits after it is kept as it stands, and '+' is not turned into a
        // blank.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text.at(i + 1)), low = hexValue(text.at(i + 2));
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QList<QueryParam> parseQuery(const QByteArray& rawQuery)
{
    QList<QueryParam> params;
    // Splitting comes before decoding, so an escaped %26 or %3D inside a value cannot break a pair
    // apart.
    for (const QByteArray& piece : rawQuery.split('&')) {
        if (piece.isEmpty())
            continue;
        // Only the first '=' separates: "a=b=c" gives the name "a" and the value "b=c".
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            params.append({percentDecode(piece), {}});
        else
            params.append({percentDecode(piece.left(eq)), percentDecode(piece.mid(eq + 1))});
    }
    return params;
}

namespace {

int collationKey(unsigned char c)
{
    // Blanks and ASCII punctuation ('_' among them) first, in ASCII order; then digits; then letters
    // without case; bytes outside ASCII last.
    if (c >= 'A' && c <= 'Z')
        c = static_cast<unsigned char>(c - 'A' + 'a');
    // The offsets keep the groups apart: punctuation stays below 0x80, digits start at 0x130,
    // letters at 0x261, other bytes at 0x380.
    if (c >= 'a' && c <= 'z')
        return 0x200 + c;
    if (c >= '0' && c <= '9')
        return 0x100 + c;
    if (c >= 0x80)
        return 0x300 + c;
    return c;
}

} // namespace

bool elementLess(const QByteArray& a, const QByteArray& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return collationKey(static_cast<unsigned char>(x)) < collationKey(static_cast<unsigned char>(y));
    });
}

QByteArray platformSignature(const QList<QueryParam>& params, const QByteArray& secret)
{
    QList<QByteArray> elements;
    for (const QueryParam& p : params) {
        QByteArray element = p.name + '=' + (p.name == "sign" ? QByteArray() : p.value);
        // The separators go before "sign" does, so a "sign" that only forms once they are gone is
        // removed too. "sign_method=md5" ends up as "_methodmd5", and the sign parameter itself as
        // an empty element.
        element.replace("=", "");
        element.replace("&", "");
        element.replace("sign", "");
        elements.append(element);
    }
    // Sorting follows the stripping, since the stripped text decides the order. Elements differing
    // only in letter case compare equal and keep their request order.
    std::stable_sort(elements.begin(), elements.end(), elementLess);
    QByteArray text = secret;
    for (const QByteArray& e : elements)
        text += e;
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper();
}

std::optional<SignMethod> signMethodNamed(const QByteArray& name)
{
    // The match is exact and case-sensitive; any other name, the empty one included, gives
    // nullopt.
    if (name == "md5")
        return SignMethod::Md5;
    if (name == "hmac")
        return SignMethod::HmacMd5;
    if (name == "hmac-sha256")
        return SignMethod::HmacSha256;
    return std::nullopt;
}

QByteArray tbkSignature(const QList<QueryParam>& params, const QByteArray& secret, SignMethod method)
{
    QList<QueryParam> sorted;
    for (const QueryParam& p : params)
        if (p.name != "sign" && !p.value.isEmpty())
            sorted.append(p);
    // Names sort by plain byte value here, not by elementLess, so "B" comes before "a".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QueryParam& a, const QueryParam& b) { return a.name < b.name; });
    QByteArray text;
    for (const QueryParam& p : sorted)
        text += p.name + p.value;
    switch (method) {
    case SignMethod::HmacMd5:
        return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Md5).toHex().toUpper();
    case SignMethod::HmacSha256:
        return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Sha256).toHex().toUpper();
    case SignMethod::Md5:
        break;
    }
    // MD5 has no key, so the secret encloses the text: b=2 and a=1 hash as secret + "a1b2" +
    // secret.
    return QCryptographicHash::hash(QByteArray(secret + text + secret), QCryptographicHash::Md5).toHex().toUpper();
}
