#include "api/requestsigner.h"

#include <QCryptographicHash>
#include <QUrl>

#include <algorithm>

namespace {

// Case-insensitive collation of parameter elements that does not depend on the machine's locale:
// punctuation (the underscore included) orders before digits, digits before letters, letters
// without regard to case, bytes outside ASCII last.
int collationWeight(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z')
        return 0x200 + c;
    if (c >= '0' && c <= '9')
        return 0x100 + c;
    if (c >= 0x80)
        return 0x300 + c;
    return c; // controls, blank and punctuation in ASCII order
}

bool elementLess(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int wa = collationWeight(static_cast<unsigned char>(a[i]));
        const int wb = collationWeight(static_cast<unsigned char>(b[i]));
        if (wa != wb)
            return wa < wb;
    }
    return a.size() < b.size();
}

} // namespace

void RequestSigner::sortParams(QList<QByteArray>& params)
{
    for (qsizetype i = params.size() - 1; i >= 0; --i) {
        params[i].replace("&", "Z#");
        for (qsizetype j = 0; j <= i; ++j)
            if (elementLess(params[i], params[j]))
                std::swap(params[i], params[j]);
    }
    for (QByteArray& p : params)
        p.replace("Z#", "&");
}

QByteArray RequestSigner::sign(const QList<QByteArray>& params) const
{
    // The secret is decoded anew for every signature and kept nowhere.
    return signWithSecret(params, m_account.secret());
}

QByteArray RequestSigner::signWithSecret(const QList<QByteArray>& params, const QByteArray& secret)
{
    QList<QByteArray> copy = params;
    for (QByteArray& p : copy) {
        p.replace("=", "");
        p.replace("&", "");
        p.replace("sign", "");
    }
    sortParams(copy);
    QByteArray text = secret;
    for (const QByteArray& p : copy)
        text += p;
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper();
}

QByteArray RequestSigner::requestUrl(const QList<QByteArray>& params) const
{
    return buildUrl(m_account.baseUrl, params);
}

QByteArray RequestSigner::buildUrl(const QByteArray& base, const QList<QByteArray>& params)
{
    QList<QByteArray> copy = params;
    sortParams(copy);
    QByteArray url = base;
    for (const QByteArray& p : copy)
        url += p;
    return url;
}

QByteArray RequestSigner::urlEncode(const QByteArray& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += "%20";
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

QByteArray RequestSigner::encodedElement(const QByteArray& element)
{
    const qsizetype equals = element.indexOf('=');
    if (equals < 0)
        return element;
    return element.left(equals + 1) + QByteArray(element.mid(equals + 1)).toPercentEncoding();
}
