/*
 * Decides whether an address may be used, from a list of host patterns and the gateway's own host
 * and port. The constructor normalises both once, and the const methods then only read them. One
 * private method, verdict, runs the tests in a fixed order and returns the first reason that
 * applies; the two refusal methods turn that reason into words, an empty string meaning the
 * address may be used. A host trusted by name has passed a test of its spelling only, so
 * needsLookup tells the caller to resolve it and put the resulting addresses through
 * isPublicAddress.
 */
#include "store/trustedhosts.h"

#include <QRegularExpression>

namespace {

// An IPv4 address written as IPv6 is the same address; ::1 is not 127.0.0.1 (another socket may
// listen there).
constexpr QHostAddress::ConversionMode kSameAddress =
    QHostAddress::ConversionMode(QHostAddress::ConvertV4MappedToIPv4 | QHostAddress::ConvertV4CompatToIPv4);

int usualPort(const QString& scheme)
{
    // Also gives 80 for an empty or unknown scheme, so callers that need a web scheme test it
    // separately.
    return scheme.compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool isWebScheme(const QString& scheme)
{
    // Compares exactly, so the scheme must already be in lower case, as both callers pass it.
    return scheme == u"http" || scheme == u"https";
}

// A name the resolver answers from the machine itself, whatever the network says.
bool isLocalName(const QString& host)
{
    // The dot in ".localhost" keeps a name such as mylocalhost out. The host must be in lower
    // case.
    return host == u"localhost" || host.endsWith(QStringLiteral(".localhost")) || host == u"localhost.localdomain";
}

} // namespace

TrustedHosts::TrustedHosts(QStringList patterns, const QString& gatewayHost, const QString& gatewayScheme)
{
    // Text that is not a pattern is dropped without a message. The rest is stored in lower case
    // because matches compares exactly.
    for (const QString& pattern : patterns)
        if (isPattern(pattern))
            m_patterns << pattern.trimmed().toLower();
    const QUrl gateway(QStringLiteral("http://") + gatewayHost.trimmed());
    m_gatewayHost = gateway.host();
    m_gatewayPort = gateway.port(usualPort(gatewayScheme));
}

TrustedHosts TrustedHosts::unrestricted()
{
    TrustedHosts hosts;
    hosts.m_unrestricted = true;
    return hosts;
}

bool TrustedHosts::isPattern(const QString& text)
{
    // Letters, digits and hyphens in dot-separated labels, with "*." in front for a whole domain; an
    // address literal (digits and dots, or an IPv6 address in brackets) is taken as one host.
    static const QRegularExpression name(
        QStringLiteral("^(\\*\\.)?[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*$"),
        QRegularExpression::CaseInsensitiveOption);
    // Both forms are tested on the trimmed text, so the constructor must trim as well before it
    // stores a pattern.
    const QString pattern = text.trimmed();
    if (pattern.startsWith(u'[') && pattern.endsWith(u']'))
        return !QHostAddress(pattern.mid(1, pattern.size() - 2)).isNull();
    // A label has at most 63 characters (1 + 61 + 1) and neither starts nor ends with a hyphen.
    // The limit of 253 counts a leading "*." too.
    return pattern.size() <= 253 && name.match(pattern).hasMatch();
}

QStringList TrustedHosts::splitList(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    // A run of commas and blanks is one separator, so "a.com, b.com," gives two parts. Nothing is
    // checked here; the constructor filters the parts.
    return text.split(separators, Qt::SkipEmptyParts);
}

// Expects the host in lower case, as verdict passes it. An empty list matches nothing.
bool TrustedHosts::matches(const QString& host) const
{
    for (const QString& pattern : m_patterns) {
        if (pattern.startsWith(QStringLiteral("*."))) {
            // For "*.alicdn.com" the domain is alicdn.com: img.alicdn.com ends with ".alicdn.com"
            // and matches, while myalicdn.com does not, because the dot is part of the comparison.
            const QString domain = pattern.mid(2);
            if (host == domain || host.endsWith(u'.' + domain))
                return true;
        } else if (pattern.startsWith(u'[')) {
            // Compared as addresses, since one IPv6 address can be spelled in several ways.
            // QUrl::host gives it without brackets, so they are cut from the pattern. A host that
            // is a name parses to a null address and does not match.
            if (QHostAddress(pattern.mid(1, pattern.size() - 2)).isEqual(QHostAddress(host), kSameAddress))
                return true;
        } else if (host == pattern) {
            return true;
        }
    }
    return false;
}

bool TrustedHosts::isGatewayAddress(const QUrl& url) const
{
    // An empty gateway host, as in a default-constructed list, must not match anything.
    if (m_gatewayHost.isEmpty() || !isWebScheme(url.scheme().toLower()))
        return false;
    const QHostAddress literal(url.host());
    const bool sameHost = literal.isNull() ? url.host().compare(m_gatewayHost, Qt::CaseInsensitive) == 0
                                           : literal.isEqual(QHostAddress(m_gatewayHost), kSameAddress);
    return sameHost && url.port(usualPort(url.scheme())) == m_gatewayPort;
}

bool TrustedHosts::isPublicAddress(const QHostAddress& address)
{
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() ||
        address.isUniqueLocalUnicast() || address.isMulticast() || address.isBroadcast() ||
        address.isEqual(QHostAddress::AnyIPv4) || address.isEqual(QHostAddress::AnyIPv6))
        return false;
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4); // an IPv4-mapped IPv6 address too
    if (v4) {
        const auto in = [ip](quint32 net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
        // This network, private networks, shared (carrier-grade) space, loopback and link-local.
        if (in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
            in(0xAC100000, 12) || in(0xC0A80000, 16) || ip >= 0xE0000000u)
            return false;
    }
    return true;
}

TrustedHosts::Verdict TrustedHosts::verdict(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    // This test and the next come before the shortcut for unrestricted lists and the gateway, so
    // they bind those too.
    if (!url.isValid() || !isWebScheme(scheme) || url.host().isEmpty())
        return Verdict::NotWeb;
    // A name in front of an @ is how "https://www.shop.example@evil.example/" passes for the shop.
    if (!url.userInfo().isEmpty() || url.authority().contains(u'@'))
        return Verdict::UserInfo;
    if (m_unrestricted || isGatewayAddress(url))
        return Verdict::Trusted;
    const QString host = url.host().toLower();
    const QHostAddress literal(host);
    // Tested before the patterns, so a pattern that names a private address does not make it
    // trusted.
    if (isLocalName(host) || (!literal.isNull() && !isPublicAddress(literal)))
        return Verdict::LocalAddress;
    if (!matches(host))
        return Verdict::NotTrusted;
    if (url.port(usualPort(scheme)) != usualPort(scheme))
        return Verdict::OtherPort;
    return Verdict::Trusted;
}

QString TrustedHosts::refusal(const QUrl& url) const
{
    const QString host = url.host();
    switch (verdict(url)) {
    case Verdict::Trusted:
        return {};
    case Verdict::NotWeb:
        return QStringLiteral("not an http or https address");
    case Verdict::UserInfo:
        return QStringLiteral("the address carries a user name or password");
    case Verdict::LocalAddress:
        return QStringLiteral("%1 is a local or private address").arg(host);
    case Verdict::NotTrusted:
        return QStringLiteral("%1 is not a trusted host").arg(host);
    case Verdict::OtherPort:
        return QStringLiteral("%1 is trusted on port %2 only").arg(host).arg(usualPort(url.scheme()));
    }
    return {};
}

QString TrustedHosts::refusalForUser(const QUrl& url) const
{
    const QString host = url.host();
    switch (verdict(url)) {
    case Verdict::Trusted:
        return {};
    case Verdict::NotWeb:
        return QStringLiteral("不是 http 或 https 地址");
    case Verdict::UserInfo:
        return QStringLiteral("地址中含有用户名或密码");
    case Verdict::LocalAddress:
        return QStringLiteral("%1 是本机或内网地址").arg(host);
    case Verdict::NotTrusted:
        return QStringLiteral("%1 不在可信的主机之列").arg(host);
    case Verdict::OtherPort:
        return QStringLiteral("%1 只在端口 %2 上可信").arg(host).arg(usualPort(url.scheme()));
    }
    return {};
}

bool TrustedHosts::needsLookup(const QUrl& url) const
{
    // Does not ask whether the host is trusted; that is for refusal to say first. A literal has
    // nothing to resolve, and verdict has already judged it.
    return !m_unrestricted && !isGatewayAddress(url) && QHostAddress(url.host()).isNull();
}

QStringList TrustedHosts::defaultPictureHosts()
{
    // The platform's answers name item pictures on its CDN: img.alicdn.com, gw.alicdn.com,
    // gi4.md.alicdn.com and, in older answers, img01.taobaocdn.com.
    return {QStringLiteral("*.alicdn.com"), QStringLiteral("*.taobaocdn.com")};
}

QStringList TrustedHosts::defaultLinkHosts()
{
    // Affiliate links go through s.click.taobao.com and uland.taobao.com (coupons); item pages are on
    // item.taobao.com and detail.tmall.com, shops on store.taobao.com.
    return {QStringLiteral("*.taobao.com"), QStringLiteral("*.tmall.com")};
}
