#pragma once
#include "store/trustedhosts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

// Which dialect of the platform's API the gateway speaks: "classic", the affiliate methods of old
// (item lists from taobao.taobaoke.items.get, signed with the secret in front), or "tbk", today's
// affiliate material search (taobao.tbk.dg.material.optional, signed as sign_method says).
enum class PlatformApi { Classic, Tbk };
// How a "tbk" request is signed: MD5 of secret + pairs + secret, or an HMAC keyed with the secret over
// the pairs, with MD5 ("hmac") or SHA-256 ("hmac-sha256").
enum class SignMethod { Md5, HmacMd5, HmacSha256 };

// The ranges site.ini's network limits are taken in, least and most.
inline constexpr std::pair<qint64, qint64> kConnectTimeoutRange{100, 120000};
inline constexpr std::pair<qint64, qint64> kTotalTimeoutRange{500, 600000};
inline constexpr std::pair<qint64, qint64> kMaxBodyRange{64 * 1024, 256 * 1024 * 1024};

// What the program was once given at build time, now read from data/site.ini in the app folder
// (section [site]). Nothing secret is compiled into the program.
struct SiteSettings {
    QString gatewayHost; // host[:port] of the platform's REST gateway
    PlatformApi platformApi = PlatformApi::Classic;
    // "tbk" only: the ad zone the affiliate's items are listed for (the last number of the
    // affiliate's PID mm_x_y_N), and the signing method.
    QString adzoneId;
    SignMethod signMethod = SignMethod::Md5;
    // "http" or "https". Plain HTTP stays the default so that existing app folders keep working.
    QString gatewayScheme = QStringLiteral("http");
    // A PEM bundle trusted in place of the system's authorities for every https transfer, as written
    // in site.ini; a relative path is relative to the app folder. Empty: the system's authorities.
    QString caFile;
    // caFile resolved against the app folder by load(); what the network code opens.
    QString caFilePath;
    QByteArray cipherKey;    // 16 bytes, written as 32 hexadecimal digits
    QString archivePassword; // 19 characters; the archive holds them in codePage (archivePasswordBytes)
    QString helpPageUrl;
    QString selectionsPageUrl;
    QString cashBackToolUrl;
    QString game3366Url;
    QString game4399Url;
    QString game7k7kUrl;
    QString codePage = QStringLiteral("GBK");
    int platformUtcOffsetSeconds = 8 * 3600; // PlatformTimeZone, "UTC+8"
    // The document loader's and the download workers' limits.
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 30000;
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // The hosts pictures are fetched from and links are opened on (PictureHosts, LinkHosts: patterns
    // as TrustedHosts takes them, separated by commas); the gateway's own address is trusted besides.
    QStringList pictureHosts = TrustedHosts::defaultPictureHosts();
    QStringList linkHosts = TrustedHosts::defaultLinkHosts();

    // Reads appPath + "data/site.ini". Throws TessalyError naming the file and the fault.
    static SiteSettings load(const QString& appPath);
    // Writes the settings as site.ini text (used by tessaly-cli make-app-folder).
    QByteArray toIniText() const;

    QString gatewayBaseUrl() const { return gatewayOrigin() + QStringLiteral("/router/rest?"); }
    QString gatewayOrigin() const { return gatewayScheme + QStringLiteral("://") + gatewayHost; }
    // The bundle the network code trusts: caFilePath once loaded, caFile as given otherwise.
    QString trustedCaFile() const { return caFilePath.isEmpty() ? caFile : caFilePath; }
    TrustedHosts trustedPictureHosts() const { return TrustedHosts(pictureHosts, gatewayHost, gatewayScheme); }
    TrustedHosts trustedLinkHosts() const { return TrustedHosts(linkHosts, gatewayHost, gatewayScheme); }
    // Text <-> bytes in the configured code page; characters it lacks are never dropped silently by
    // callers that need them (titles and platform texts stay QString all the way).
    QByteArray toCodePage(const QString& text) const;
    QString fromCodePage(const QByteArray& bytes) const;
    // The password as the archive reader takes it: in the code page, as the archive was written (an
    // ASCII password reads the same in every code page).
    QByteArray archivePasswordBytes() const { return toCodePage(archivePassword); }
    // "yyyy-MM-dd hh:mm:ss" in the platform's time zone, which the platform checks to within minutes.
    QString platformTimestamp() const;
};

// The names site.ini and the command line use: "classic"/"tbk", "md5"/"hmac"/"hmac-sha256".
QString platformApiName(PlatformApi api);
bool parsePlatformApi(const QString& text, PlatformApi& api);
QString signMethodName(SignMethod method);
bool parseSignMethod(const QString& text, SignMethod& method);
// An ad zone's number as the platform gives it: 1 to 20 decimal digits.
bool isAdzoneId(const QString& text);

// Parses "UTC+8", "UTC-05:30", "UTC"; returns false for anything else.
bool parseUtcOffset(const QString& text, int& seconds);
