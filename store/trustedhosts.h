#pragma once
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>

// The hosts an app folder trusts for one use (the pictures fetched, the links handed to the browser),
// and the gateway's own address, which is always trusted. An address from the platform's answer is
// used only when it is http or https, carries no user name or password, and names either the
// gateway's own host and port or a trusted host on its scheme's usual port. A loopback, private or
// link-local address is never trusted unless it is the gateway's own.
//
// A pattern is a host name ("img.alicdn.com") or a domain with every host under it ("*.alicdn.com",
// which takes alicdn.com itself too). Names are compared without regard to case.
class TrustedHosts {
public:
    // Trusts nothing but an unrestricted list: see unrestricted().
    TrustedHosts() = default;
    // gatewayHost is host[:port] as site.ini names it; gatewayScheme gives its port when none is written.
    TrustedHosts(QStringList patterns, const QString& gatewayHost, const QString& gatewayScheme);

    // Trusts every address: for tools and tests that fetch what they are told.
    static TrustedHosts unrestricted();
    bool isUnrestricted() const { return m_unrestricted; }

    // The patterns as they were given, for messages and site.ini.
    const QStringList& patterns() const { return m_patterns; }
    // Whether text is a pattern this list takes; the patterns of site.ini are checked with it.
    static bool isPattern(const QString& text);
    // Splits site.ini's comma- or blank-separated list.
    static QStringList splitList(const QString& text);

    // Why the address may not be used, in plain words (English, for messages of the network layer);
    // empty when it may.
    QString refusal(const QUrl& url) const;
    // The same reason in Chinese, for what the window says.
    QString refusalForUser(const QUrl& url) const;
    // Whether the address names the gateway's own host and port.
    bool isGatewayAddress(const QUrl& url) const;
    // Whether a host trusted by name must still have its addresses looked up and checked (see
    // isPublicAddress) before anything is sent to it: every trusted host but the gateway and public
    // address literals.
    bool needsLookup(const QUrl& url) const;
    // An address reachable from the internet at large: not loopback, private, link-local, unique
    // local, carrier-grade shared, unspecified, multicast or broadcast.
    static bool isPublicAddress(const QHostAddress& address);

    // The marketplace's picture hosts and its item, shop and affiliate redirect hosts.
    static QStringList defaultPictureHosts();
    static QStringList defaultLinkHosts();

private:
    enum class Verdict { Trusted, NotWeb, UserInfo, LocalAddress, NotTrusted, OtherPort };
    Verdict verdict(const QUrl& url) const;
    bool matches(const QString& host) const;

    bool m_unrestricted = false;
    QStringList m_patterns;
    QString m_gatewayHost;
    int m_gatewayPort = -1;
};
