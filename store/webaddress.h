#pragma once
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
