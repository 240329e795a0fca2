#include "cli/clicommand.h"
#include "cli/clitext.h"
#include "cli/skinart.h"
#include "skin/zipfile.h"
#include "store/appfolders.h"
#include "store/errors.h"
#include "store/fallbackcategories.h"
#include "store/favorites.h"
#include "store/folderchange.h"
#include "store/sitesettings.h"
#include "store/storedvaluecipher.h"
#include "store/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaly_cli;

namespace {

const QString kDefaultGateway = QStringLiteral("127.0.0.1:8080");
const QString kPlatformRouterHost = QStringLiteral("eco.taobao.com");

QString randomText(int length, QStringView alphabet)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text +=
            alphabet[static_cast<qsizetype>(QRandomGenerator::system()->bounded(static_cast<int>(alphabet.size())))];
    return text;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& b : bytes)
        b = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

void checkPassword(const QString& password)
{
    if (password.isEmpty())
        throw TessalyError(QStringLiteral("the archive password must not be empty"));
    for (const QChar c : password)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            throw TessalyError(
                QStringLiteral("the archive password may hold printable ASCII characters only, no blanks"));
}

// Plain settings text read back trimmed, one line each: refuse what would not survive that.
void checkPlainSetting(const QString& value, const QString& what)
{
    for (const QChar c : value)
        if (c.category() == QChar::Other_Control)
            throw TessalyError(QStringLiteral("%1 must be one line without control characters").arg(what));
    if (value != trimBlanks(value))
        throw TessalyError(QStringLiteral("%1 must not begin or end with blanks").arg(what));
}

void setPagesOnHost(SiteSettings& site)
{
    const QString base = site.gatewayOrigin();
    site.helpPageUrl = base + QStringLiteral("/help/news.asp?/1316.html");
    site.selectionsPageUrl = base + QStringLiteral("/help/news.asp?/1308.html");
    site.cashBackToolUrl = base + QStringLiteral("/cashback/");
    site.game3366Url = base + QStringLiteral("/games/3366/");
    site.game4399Url = base + QStringLiteral("/games/4399/");
    site.game7k7kUrl = base + QStringLiteral("/games/7k7k/");
}

// The app secret from --app-secret-file: the file's one line, or one line of standard input for "-".
// The line end is not part of it.
QString readSecretFile(const QString& path)
{
    const bool standardInput = path == u"-";
    const QString shown = standardInput ? QStringLiteral("standard input") : path;
    QFile file;
    bool opened = false;
    if (standardInput) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        // Opened without waiting and looked at before a byte is read: a FIFO with no writer (or a
        // device) would hold the tool for ever, and only a regular file holds a secret.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            throw TessalyError(QStringLiteral("Cannot read the app secret from %1: %2")
                                   .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
        struct stat st = {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw TessalyError(QStringLiteral("Cannot read the app secret from %1: it is not a regular file "
                                              "(give a file, or - for standard input)")
                                   .arg(shown));
        }
        opened = file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        if (!opened)
            ::close(fd);
    }
    // A secret is short; a line longer than this is not one.
    constexpr qint64 kMaxLine = 4096;
    QByteArray line;
    if (opened)
        line = standardInput ? file.readLine(kMaxLine + 2) : file.read(kMaxLine + 2);
    if (!opened || file.error() != QFileDevice::NoError)
        throw TessalyError(QStringLiteral("Cannot read the app secret from %1: %2").arg(shown, file.errorString()));
    if (line.endsWith('\n'))
        line.chop(line.endsWith("\r\n") ? 2 : 1);
    if (line.size() > kMaxLine || line.contains('\n') || (!standardInput && !file.atEnd()))
        throw TessalyError(QStringLiteral("%1 must hold the app secret alone, on one line").arg(shown));
    if (line.isEmpty())
        throw TessalyError(QStringLiteral("%1 holds no app secret").arg(shown));
    return QString::fromUtf8(line);
}

QByteArray configText(const SiteSettings& site, const QStringList& keys, const QStringList& values)
{
    // The seven address and account values are stored enciphered; Caption and KeyWord stay plain.
    static const QStringList plain{QStringLiteral("Caption"), QStringLiteral("KeyWord")};
    QByteArray text = "[config]\r\n";
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QByteArray bytes = toCodePageExact(site, values[i], keys[i]);
        const QByteArray value = plain.contains(keys[i]) ? bytes : tessaly::encodeStoredBytes(bytes, site.cipherKey);
        text += keys[i].toLatin1() + '=' + value + "\r\n";
    }
    return text;
}

// password: its bytes in the site's code page, as the program reads the archive with them.
void writeArchive(const QString& path, const QList<SkinEntry>& entries, const QByteArray& password, zip_uint16_t method)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw TessalyError(QStringLiteral("Cannot create %1: %2").arg(path, reason));
    }
    const auto fail = [&](const QString& what) {
        const QString reason = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        throw TessalyError(QStringLiteral("Cannot write %1 (%2): %3").arg(path, what, reason));
    };
    for (const SkinEntry& e : entries) {
        // The buffers stay alive until zip_close below.
        zip_source_t* source =
            zip_source_buffer(archive, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
        if (!source)
            fail(e.name);
        const zip_int64_t index = zip_file_add(archive, e.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(e.name);
        }
        // Pictures that are compressed already are stored; bitmaps and the settings text deflated.
        const bool packed = e.name.endsWith(u".jpg") || e.name.endsWith(u".gif") || e.name.endsWith(u".png");
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, i, packed ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_encryption(archive, i, method, password.constData()) != 0)
            fail(e.name);
    }
    if (zip_close(archive) != 0)
        fail(QStringLiteral("closing"));
}

int run(QStringList args, CliContext& ctx)
{
    const QString gateway = takeOption(args, QStringLiteral("--gateway"));
    const bool caFileGiven = hasOption(args, QStringLiteral("--ca-file"));
    const QString caFile = takeOption(args, QStringLiteral("--ca-file"));
    const QString appKey = takeOption(args, QStringLiteral("--app-key"), QStringLiteral("12000001"));
    const bool secretGiven = hasOption(args, QStringLiteral("--app-secret"));
    QString appSecret = takeOption(args, QStringLiteral("--app-secret"), randomText(32, u"0123456789abcdef"));
    const bool secretFileGiven = hasOption(args, QStringLiteral("--app-secret-file"));
    const QString secretFile = takeOption(args, QStringLiteral("--app-secret-file"));
    const QString nick = takeOption(args, QStringLiteral("--nick"), QStringLiteral("tessaly_demo"));
    const QString keyword = takeOption(args, QStringLiteral("--keyword"), QStringLiteral("连衣裙"));
    const QString caption =
        takeOption(args, QStringLiteral("--caption"), QStringLiteral("Tessaly淘宝购物平台 - 本地演示"));
    const QString encryption = takeOption(args, QStringLiteral("--encryption"), QStringLiteral("aes256"));
    const QString keyHex = takeOption(args, QStringLiteral("--cipher-key"));
    const bool passwordGiven = hasOption(args, QStringLiteral("--archive-password"));
    const QString password = takeOption(args, QStringLiteral("--archive-password"));
    const QString apiName = takeOption(args, QStringLiteral("--api"));
    const QString adzoneId = takeOption(args, QStringLiteral("--adzone-id"));
    const QString signMethodText = takeOption(args, QStringLiteral("--sign-method"));
    rejectUnknownOptions(args);
    if (args.size() != 1)
        throw TessalyError(QStringLiteral("make-app-folder takes one folder"));
    if (secretGiven && secretFileGiven)
        throw TessalyError(QStringLiteral("give --app-secret or --app-secret-file, not both"));
    // A secret on the command line can be read by every user of the machine while the tool runs.
    if (secretFileGiven)
        appSecret = readSecretFile(secretFile);

    zip_uint16_t method = 0;
    QString methodName;
    if (encryption == u"aes256") {
        method = ZIP_EM_AES_256;
        methodName = QStringLiteral("WinZip AES-256");
    } else if (encryption == u"pkware") {
        method = ZIP_EM_TRAD_PKWARE;
        methodName = QStringLiteral("traditional PKWARE");
    } else {
        throw TessalyError(QStringLiteral("--encryption must be aes256 or pkware, not %1").arg(encryption));
    }
    if (!zip_encryption_method_supported(method, 1))
        throw TessalyError(QStringLiteral("this libzip cannot write %1 encryption").arg(methodName));
    const std::optional<GatewayAddress> address =
        gateway.isEmpty() ? std::nullopt : std::optional(parseGatewayAddress(gateway));
    if (caFileGiven && !caFile.isEmpty())
        checkPlainSetting(caFile, QStringLiteral("--ca-file"));
    if (passwordGiven)
        checkPassword(password);
    const QByteArray cipherKey = keyHex.isEmpty() ? QByteArray() : parseKeyHex(keyHex);
    for (const auto& [value, what] :
         {std::pair{appKey, "--app-key"}, std::pair{appSecret, secretFileGiven ? "--app-secret-file" : "--app-secret"},
          std::pair{nick, "--nick"}, std::pair{keyword, "--keyword"}, std::pair{caption, "--caption"}})
        checkPlainSetting(value, QString::fromLatin1(what));

    const QString dir = QDir(args[0]).absolutePath() + u'/';
    const QString dataDir = dir + QStringLiteral("data/");

    // A change an earlier run did not finish is finished (or its left-overs removed) first.
    if (QFileInfo(dataDir).isDir())
        FolderChange::finish(dataDir);
    // An existing site.ini keeps its key, password and pages unless the options say otherwise.
    SiteSettings site;
    const bool hadSite = QFileInfo::exists(dataDir + QStringLiteral("site.ini"));
    if (hadSite) {
        site = SiteSettings::load(dir);
        if (address) {
            site.gatewayScheme = address->scheme;
            site.gatewayHost = address->host;
            setPagesOnHost(site);
        }
    } else {
        // Without a gateway named, today's affiliate search goes to the platform's HTTPS router; the
        // classic dialect, which the platform no longer serves, to a local gateway.
        PlatformApi asked = PlatformApi::Classic;
        const bool platformRouter =
            !address && !apiName.isEmpty() && parsePlatformApi(apiName, asked) && asked == PlatformApi::Tbk;
        site.gatewayHost = address ? address->host : platformRouter ? kPlatformRouterHost : kDefaultGateway;
        site.gatewayScheme = address          ? address->scheme
                             : platformRouter ? QStringLiteral("https")
                                              : QStringLiteral("http");
        site.cipherKey = randomBytes(16);
        site.archivePassword = randomText(19, u"ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
        setPagesOnHost(site);
    }
    if (!cipherKey.isEmpty())
        site.cipherKey = cipherKey;
    if (passwordGiven)
        site.archivePassword = password;
    // Written as given (an empty value removes it); SiteSettings::load checks it when the app starts.
    if (caFileGiven)
        site.caFile = caFile;
    // The dialect stays what the folder had unless the options change it.
    if (!apiName.isEmpty() && !parsePlatformApi(apiName, site.platformApi))
        throw TessalyError(QStringLiteral("--api must be classic or tbk, not %1").arg(apiName));
    if (!adzoneId.isEmpty())
        site.adzoneId = adzoneId;
    if (!signMethodText.isEmpty() && !parseSignMethod(signMethodText, site.signMethod))
        throw TessalyError(
            QStringLiteral("--sign-method must be md5, hmac or hmac-sha256, not %1").arg(signMethodText));
    if (site.platformApi == PlatformApi::Tbk && !isAdzoneId(site.adzoneId))
        throw TessalyError(QStringLiteral("--api tbk needs --adzone-id N, the last number of the affiliate's PID "
                                          "mm_x_y_N"));

    const QString host = site.gatewayOrigin();
    const QStringList keys{QStringLiteral("App_Key"),  QStringLiteral("App_Secret"), QStringLiteral("NickName"),
                           QStringLiteral("TaoNvUrl"), QStringLiteral("TaoNZUrl"),   QStringLiteral("TaoHGUrl"),
                           QStringLiteral("Caption"),  QStringLiteral("TaoXJUrl"),   QStringLiteral("KeyWord")};
    const QStringList values{appKey,
                             appSecret,
                             nick,
                             host + QStringLiteral("/channel/nvzhuang"),
                             host + QStringLiteral("/channel/nanzhuang"),
                             host + QStringLiteral("/channel/huangguan"),
                             caption,
                             host + QStringLiteral("/similar?q=^Tag^"),
                             keyword};
    const QList<SkinEntry> entries = drawSkinEntries(configText(site, keys, values));

    // Nothing is created before every option and setting has been checked. Folders made here are the
    // owner's alone (rwx------); folders that are there keep their mode.
    if (!AppFolders::makeOwnFolder(dataDir))
        throw TessalyError(QStringLiteral("Cannot create the folder %1").arg(dataDir));
    // The files are written beside their old ones and replaced together: the archive's password and the
    // stored values' key are in site.ini, so the two must never be one old and one new.
    FolderChange pending(dataDir);
    const QString archivePath = dataDir + QStringLiteral("skin.isn");
    // libzip writes the archive anew and gives it the mode of the (empty, rw-------) file it replaces.
    const QString archiveTemp = pending.add(QStringLiteral("skin.isn"));
    writeArchive(archiveTemp, entries, site.archivePasswordBytes(), method);
    {
        // Read every entry back with the program's own reader before anything is replaced.
        ZipFile check(archiveTemp, site.archivePasswordBytes());
        for (const SkinEntry& e : entries) {
            QByteArray back;
            if (!check.extractBytes(e.name, back) || back != e.data)
                throw TessalyError(
                    QStringLiteral("The archive written to %1 does not read back: %2").arg(archiveTemp, e.name));
        }
    }
    pending.write(QStringLiteral("site.ini"), site.toIniText());

    const QString dbPath = dataDir + QStringLiteral("data.db");
    const bool hadDb = QFileInfo::exists(dbPath);
    if (!hadDb)
        Favorites::createDatabase(pending.add(QStringLiteral("data.db")));
    // The user's list, once there, is theirs: it is never written again.
    const QString categoriesPath = dataDir + QStringLiteral("categories.txt");
    const bool hadCategories = QFileInfo::exists(categoriesPath);
    if (!hadCategories)
        pending.write(QStringLiteral("categories.txt"), defaultFallbackCategoriesText());
    // A test hook: the tool stops dead, as if killed, once that many files were moved into place.
    bool stopSet = false;
    const int stopAfter = qEnvironmentVariableIntValue("TESSALY_TEST_KILL_AFTER_RENAMES", &stopSet);
    pending.commit([&](int renamed) {
        if (stopSet && renamed == stopAfter)
            ::raise(SIGKILL);
    });

    ctx.out << (hadSite ? "updated " : "wrote ") << dataDir << "site.ini\n";
    ctx.out << "wrote " << archivePath << " (" << entries.size() << " entries, " << methodName << ")\n";
    ctx.out << (hadDb ? "kept " : "wrote ") << dbPath << "\n";
    ctx.out << (hadCategories ? "kept " : "wrote ") << categoriesPath << "\n";
    return 0;
}

const CliRegistrar
    registrar({QStringLiteral("make-app-folder"),
               QStringLiteral("make-app-folder DIR [--gateway [https://]HOST:PORT] [--ca-file FILE] [--app-key K] "
                              "[--app-secret S | --app-secret-file FILE|-] [--nick N] [--keyword K] "
                              "[--caption C] [--encryption aes256|pkware] [--cipher-key HEX] [--archive-password P] "
                              "[--api classic|tbk] [--adzone-id N] [--sign-method md5|hmac|hmac-sha256]"),
               run});

} // namespace
