#include "store/sitesettings.h"

#include "store/errors.h"
#include "store/folderchange.h"
#include "store/inifile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

bool parseUtcOffset(const QString& text, int& seconds)
{
    static const QRegularExpression re(QStringLiteral("^UTC(?:([+-])(\\d{1,2})(?::?(\\d{2}))?)?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    if (m.captured(1).isEmpty()) {
        seconds = 0;
        return true;
    }
    const int hours = m.captured(2).toInt();
    const int minutes = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    if (hours > 14 || minutes > 59)
        return false;
    seconds = (hours * 3600 + minutes * 60) * (m.captured(1) == u"-" ? -1 : 1);
    return true;
}

SiteSettings SiteSettings::load(const QString& appPath)
{
    // site.ini and skin.isn are replaced as a pair: one left half-replaced is completed first.
    FolderChange::finish(appPath + QStringLiteral("data/"));
    const QString path = appPath + QStringLiteral("data/site.ini");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw TessalyError(QStringLiteral("Cannot read the site settings %1: %2").arg(path, f.errorString()));
    const IniText ini(QString::fromUtf8(f.readAll()));
    auto fail = [&](const QString& what) {
        throw TessalyError(QStringLiteral("Invalid site settings in %1: %2").arg(path, what));
    };
    const QString sec = QStringLiteral("site");
    SiteSettings s;
    s.gatewayHost = ini.readString(sec, QStringLiteral("GatewayHost"));
    if (s.gatewayHost.isEmpty())
        fail(QStringLiteral("GatewayHost is missing"));
    if (!parsePlatformApi(ini.readString(sec, QStringLiteral("PlatformApi"), QStringLiteral("classic")), s.platformApi))
        fail(QStringLiteral("PlatformApi must be classic or tbk"));
    if (s.platformApi == PlatformApi::Tbk) {
        s.adzoneId = ini.readString(sec, QStringLiteral("AdzoneId"));
        if (!isAdzoneId(s.adzoneId))
            fail(QStringLiteral("AdzoneId must be the ad zone's number (the last number of the PID mm_x_y_N)"));
        if (!parseSignMethod(ini.readString(sec, QStringLiteral("SignMethod"), QStringLiteral("md5")), s.signMethod))
            fail(QStringLiteral("SignMethod must be md5, hmac or hmac-sha256"));
    }
    const QString scheme = ini.readString(sec, QStringLiteral("GatewayScheme"), QStringLiteral("http")).toLower();
    if (scheme != u"http" && scheme != u"https")
        fail(QStringLiteral("GatewayScheme must be http or https"));
    s.gatewayScheme = scheme;
    s.caFile = ini.readString(sec, QStringLiteral("CaFile"));
    if (!s.caFile.isEmpty()) {
        // Relative to the app folder, not to the working directory: the folder moves as one piece.
        s.caFilePath = QDir(appPath).absoluteFilePath(s.caFile);
        // A bundle that cannot be read would only show up as every https transfer failing.
        QFile bundle(s.caFilePath);
        if (!bundle.open(QIODevice::ReadOnly))
            fail(QStringLiteral("CaFile %1 cannot be read: %2").arg(s.caFilePath, bundle.errorString()));
    }
    const auto readHosts = [&](const char* key, QStringList& target) {
        const QString name = QString::fromLatin1(key);
        if (!ini.hasKey(sec, name))
            return; // an older folder: the marketplace's own hosts
        const QStringList patterns = TrustedHosts::splitList(ini.readString(sec, name));
        for (const QString& pattern : patterns)
            if (!TrustedHosts::isPattern(pattern))
                fail(QStringLiteral("%1 holds \"%2\", which is not a host name or *.domain").arg(name, pattern));
        target = patterns;
    };
    readHosts("PictureHosts", s.pictureHosts);
    readHosts("LinkHosts", s.linkHosts);
    const QString keyHex = ini.readString(sec, QStringLiteral("CipherKey"));
    static const QRegularExpression hex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!hex32.match(keyHex).hasMatch())
        fail(QStringLiteral("CipherKey must be 32 hexadecimal digits"));
    s.cipherKey = QByteArray::fromHex(keyHex.toLatin1());
    s.archivePassword = ini.readString(sec, QStringLiteral("ArchivePassword"));
    if (s.archivePassword.isEmpty())
        fail(QStringLiteral("ArchivePassword is missing"));
    s.helpPageUrl = ini.readString(sec, QStringLiteral("HelpPageUrl"));
    s.selectionsPageUrl = ini.readString(sec, QStringLiteral("SelectionsPageUrl"));
    s.cashBackToolUrl = ini.readString(sec, QStringLiteral("CashBackToolUrl"));
    s.game3366Url = ini.readString(sec, QStringLiteral("Game3366Url"));
    s.game4399Url = ini.readString(sec, QStringLiteral("Game4399Url"));
    s.game7k7kUrl = ini.readString(sec, QStringLiteral("Game7k7kUrl"));
    s.codePage = ini.readString(sec, QStringLiteral("CodePage"), QStringLiteral("GBK"));
    if (!QStringEncoder(s.codePage.toLatin1().constData()).isValid())
        fail(QStringLiteral("unknown CodePage %1").arg(s.codePage));
    // A character the code page lacks would reach the archive reader as some other byte.
    if (s.fromCodePage(s.archivePasswordBytes()) != s.archivePassword)
        fail(QStringLiteral("ArchivePassword has characters that CodePage %1 cannot hold").arg(s.codePage));
    const QString tz = ini.readString(sec, QStringLiteral("PlatformTimeZone"), QStringLiteral("UTC+8"));
    if (!parseUtcOffset(tz, s.platformUtcOffsetSeconds))
        fail(QStringLiteral("PlatformTimeZone must read like UTC+8"));
    // Each limit within a range that keeps it a limit: a time-out of days or a body cap of exabytes
    // would be none, and one too small would fail every request.
    auto readLimit = [&](const char* key, qint64 least, qint64 most, const char* unit, auto& target) {
        const QString v = ini.readString(sec, QString::fromLatin1(key));
        if (v.isEmpty())
            return;
        bool ok = false;
        const qint64 n = v.toLongLong(&ok);
        if (!ok || n < least || n > most)
            fail(QStringLiteral("%1 must be a whole number from %2 to %3 (%4), not %5")
                     .arg(QString::fromLatin1(key))
                     .arg(least)
                     .arg(most)
                     .arg(QString::fromLatin1(unit), v.left(40)));
        target = static_cast<std::remove_reference_t<decltype(target)>>(n);
    };
    readLimit("ConnectTimeoutMs", kConnectTimeoutRange.first, kConnectTimeoutRange.second, "milliseconds",
              s.connectTimeoutMs);
    readLimit("TotalTimeoutMs", kTotalTimeoutRange.first, kTotalTimeoutRange.second, "milliseconds", s.totalTimeoutMs);
    readLimit("MaxBodyBytes", kMaxBodyRange.first, kMaxBodyRange.second, "bytes", s.maxBodyBytes);
    return s;
}

QByteArray SiteSettings::toIniText() const
{
    QString tz = QStringLiteral("UTC");
    if (platformUtcOffsetSeconds != 0) {
        const int a = qAbs(platformUtcOffsetSeconds);
        tz += (platformUtcOffsetSeconds < 0 ? u'-' : u'+') + QString::number(a / 3600);
        if (a % 3600)
            tz += u':' + QStringLiteral("%1").arg((a % 3600) / 60, 2, 10, QLatin1Char('0'));
    }
    QString t;
    auto line = [&](const char* k, const QString& v) { t += QString::fromLatin1(k) + u'=' + v + u'\n'; };
    t += QStringLiteral("[site]\n");
    line("GatewayHost", gatewayHost);
    line("GatewayScheme", gatewayScheme);
    if (platformApi != PlatformApi::Classic) {
        line("PlatformApi", platformApiName(platformApi));
        line("AdzoneId", adzoneId);
        line("SignMethod", signMethodName(signMethod));
    }
    if (!caFile.isEmpty())
        line("CaFile", caFile);
    line("PictureHosts", pictureHosts.join(QStringLiteral(", ")));
    line("LinkHosts", linkHosts.join(QStringLiteral(", ")));
    line("CipherKey", QString::fromLatin1(cipherKey.toHex().toUpper()));
    line("ArchivePassword", archivePassword);
    line("HelpPageUrl", helpPageUrl);
    line("SelectionsPageUrl", selectionsPageUrl);
    line("CashBackToolUrl", cashBackToolUrl);
    line("Game3366Url", game3366Url);
    line("Game4399Url", game4399Url);
    line("Game7k7kUrl", game7k7kUrl);
    line("CodePage", codePage);
    line("PlatformTimeZone", tz);
    line("ConnectTimeoutMs", QString::number(connectTimeoutMs));
    line("TotalTimeoutMs", QString::number(totalTimeoutMs));
    line("MaxBodyBytes", QString::number(maxBodyBytes));
    return t.toUtf8();
}

QByteArray SiteSettings::toCodePage(const QString& text) const
{
    QStringEncoder enc(codePage.toLatin1().constData());
    return enc.encode(text);
}

QString SiteSettings::fromCodePage(const QByteArray& bytes) const
{
    QStringDecoder dec(codePage.toLatin1().constData());
    return dec.decode(bytes);
}

QString SiteSettings::platformTimestamp() const
{
    return QDateTime::currentDateTimeUtc()
        .toOffsetFromUtc(platformUtcOffsetSeconds)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString platformApiName(PlatformApi api)
{
    return api == PlatformApi::Tbk ? QStringLiteral("tbk") : QStringLiteral("classic");
}

bool parsePlatformApi(const QString& text, PlatformApi& api)
{
    const QString name = text.trimmed().toLower();
    if (name == u"classic")
        api = PlatformApi::Classic;
    else if (name == u"tbk")
        api = PlatformApi::Tbk;
    else
        return false;
    return true;
}

QString signMethodName(SignMethod method)
{
    switch (method) {
    case SignMethod::HmacMd5:
        return QStringLiteral("hmac");
    case SignMethod::HmacSha256:
        return QStringLiteral("hmac-sha256");
    case SignMethod::Md5:
        break;
    }
    return QStringLiteral("md5");
}

bool parseSignMethod(const QString& text, SignMethod& method)
{
    const QString name = text.trimmed().toLower();
    if (name == u"md5")
        method = SignMethod::Md5;
    else if (name == u"hmac")
        method = SignMethod::HmacMd5;
    else if (name == u"hmac-sha256")
        method = SignMethod::HmacSha256;
    else
        return false;
    return true;
}

bool isAdzoneId(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    return digits.match(text).hasMatch();
}
