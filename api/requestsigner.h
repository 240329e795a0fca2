#pragma once
#include "store/platformaccount.h"

#include <QByteArray>
#include <QList>

// Signs the platform's requests and builds their addresses. A request is a list of parameter
// elements ("name=value", every one after the first starting with "&"), as bytes: UTF-8 keyword and
// nick, ASCII otherwise. The signature is the upper-case MD5 of the secret followed by the sorted
// elements with "=", "&" and "sign" taken out.
class RequestSigner {
public:
    // The account's secret is asked for anew at every signature.
    explicit RequestSigner(PlatformAccount account) : m_account(std::move(account)) {}

    QByteArray sign(const QList<QByteArray>& params) const;
    // The gateway's address followed by the sorted elements.
    QByteArray requestUrl(const QList<QByteArray>& params) const;

    // The platform's order of the elements: case-insensitive, punctuation before digits before
    // letters, independent of the machine's locale.
    static void sortParams(QList<QByteArray>& params);
    // The same with the plain secret and the gateway's base address given.
    static QByteArray signWithSecret(const QList<QByteArray>& params, const QByteArray& secret);
    static QByteArray buildUrl(const QByteArray& base, const QList<QByteArray>& params);
    // Every byte as %XX, a blank as %20.
    static QByteArray urlEncode(const QByteArray& text);
    // A signed element as it goes into the address: its value percent-encoded (every byte but letters,
    // digits and "-._~"), so that no value, whatever it holds ("16&page_no=5#x"), adds a parameter
    // or cuts the address short.
    static QByteArray encodedElement(const QByteArray& element);

private:
    PlatformAccount m_account;
};
