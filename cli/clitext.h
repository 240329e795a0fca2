#pragma once
#include "store/errors.h"
#include "store/sitesettings.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

// Small helpers shared by the commands that handle keys and code-page text.
namespace tessaly_cli {

// "--name" given at all (with or without a value), so an empty value is told from an absent one.
inline bool hasOption(const QStringList& args, const QString& name)
{
    for (const QString& a : args)
        if (a == name || a.startsWith(name + u'='))
            return true;
    return false;
}

// 32 hexadecimal digits -> 16 bytes; throws with what was wrong.
inline QByteArray parseKeyHex(const QString& hex)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!re.match(hex).hasMatch())
        throw TessalyError(QStringLiteral("the key must be 32 hexadecimal digits, not \"%1\"").arg(hex));
    return QByteArray::fromHex(hex.toLatin1());
}

// Text in the site's code page; refuses characters the code page lacks instead of writing '?'.
inline QByteArray toCodePageExact(const SiteSettings& site, const QString& text, const QString& what)
{
    const QByteArray bytes = site.toCodePage(text);
    if (site.fromCodePage(bytes) != text)
        throw TessalyError(
            QStringLiteral("%1 has characters that the code page %2 lacks: %3").arg(what, site.codePage, text));
    return bytes;
}

// A gateway given on the command line: HOST[:PORT] for plain HTTP as before, or with its scheme.
struct GatewayAddress {
    QString scheme = QStringLiteral("http");
    QString host; // host[:port]

    QString origin() const
    {
        QString text = scheme;
        text += QStringLiteral("://");
        text += host;
        return text;
    }
};

// Throws with what was wrong for anything but [http://|https://]HOST[:PORT].
inline GatewayAddress parseGatewayAddress(const QString& text)
{
    GatewayAddress address;
    address.host = text;
    for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")})
        if (text.startsWith(scheme + QStringLiteral("://"), Qt::CaseInsensitive)) {
            address.scheme = scheme;
            address.host = text.mid(scheme.size() + 3);
        }
    const QString& host = address.host;
    const QUrl url(address.scheme + QStringLiteral("://") + host + u'/');
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || url.path() != u"/" || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment() || host.contains(u' ') || host.contains(u'/'))
        throw TessalyError(
            QStringLiteral("the gateway must read HOST or HOST:PORT, optionally after http:// or https://, not \"%1\"")
                .arg(text));
    return address;
}

} // namespace tessaly_cli
