#pragma once
#include "store/trustedhosts.h"

#include <QString>
#include <QUrl>

// An address from the platform's answer (an item's click address, its shop's) as it may be handed to
// the browser: http or https, with a host. Anything else ("http:/etc/passwd", "file:///…",
// "javascript:…", a bare path) gives an empty address, and nothing is opened. Blanks around it are
// dropped and it is read tolerantly: click addresses are not always well escaped.
inline QUrl webAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty())
        return url;
    return {};
}

// An address from the platform's answer as it may be handed to the browser: a web address (see
// webAddress) on a host the app folder trusts for links, without a user name or password. Empty
// when it may not, and then why says so in words for the user (empty too when no address was given).
inline QUrl trustedLink(const QString& address, const TrustedHosts& hosts, QString* why = nullptr)
{
    const QUrl url = webAddress(address);
    QString reason;
    if (url.isEmpty())
        reason = address.trimmed().isEmpty() ? QString() : QStringLiteral("不是 http 或 https 地址");
    else
        reason = hosts.refusalForUser(url);
    if (why)
        *why = reason;
    return reason.isEmpty() ? url : QUrl();
}
