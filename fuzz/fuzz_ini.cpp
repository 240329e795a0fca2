// The INI reader on any text, as each settings file reaches it: the local flag file (Latin-1, read by
// the settings), data/site.ini (UTF-8) and the archived config.ini (the site's code page).
#include "fuzz/fuzzcommon.h"
#include "skin/zipfile.h"
#include "store/errors.h"
#include "store/inifile.h"
#include "store/settings.h"
#include "store/sitesettings.h"
#include "store/storedvaluecipher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <zip.h>

namespace {

const QString kMissing = QStringLiteral("\x01missing");

void checkLookups(const IniText& ini)
{
    for (const char* key : {"deltmp", "App_Key", "KeyWord", "CipherKey", ""}) {
        const QString k = QString::fromLatin1(key);
        const bool has = ini.hasKey(QStringLiteral("config"), k);
        // A missing key reads as the fallback, a present one never does.
        FUZZ_CHECK(has == (ini.readString(QStringLiteral("config"), k, kMissing) != kMissing));
        FUZZ_CHECK(ini.readString(QStringLiteral("CONFIG"), k.toUpper(), kMissing) ==
                   ini.readString(QStringLiteral("config"), k, kMissing));
    }
}

// Read-only settings over a small app folder in memory, so the flag file is read by the program's own path.
struct FlagSettings {
    QTemporaryDir dir{QStringLiteral("/dev/shm/tessaly-fuzz-ini-XXXXXX")};
    SiteSettings site;
    std::unique_ptr<ZipFile> archive;
    std::unique_ptr<Settings> settings;

    FlagSettings()
    {
        FUZZ_CHECK(dir.isValid());
        const QString app = dir.path() + u'/';
        QDir().mkpath(app + QStringLiteral("data"));
        site.gatewayHost = QStringLiteral("127.0.0.1:9");
        site.cipherKey = QByteArray::fromHex("0123456789ABCDEF0F1E2D3C4B5A6978");
        site.archivePassword = QStringLiteral("Pw-1234567890abcdef");
        QByteArray config = "[config]\r\n";
        for (const char* k : {"TaoNvUrl", "TaoNZUrl", "TaoHGUrl", "TaoXJUrl"})
            config += QByteArray(k) + '=' + tessaly::encodeStoredBytes("http://x/", site.cipherKey) + "\r\n";
        const QByteArray archivePath = QFile::encodeName(app + QStringLiteral("data/skin.isn"));
        int err = 0;
        zip_t* z = zip_open(archivePath.constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        FUZZ_CHECK(z);
        zip_source_t* s = zip_source_buffer(z, config.constData(), static_cast<zip_uint64_t>(config.size()), 0);
        FUZZ_CHECK(zip_file_add(z, "config.ini", s, 0) >= 0);
        FUZZ_CHECK(zip_close(z) == 0);
        archive = std::make_unique<ZipFile>(QFile::decodeName(archivePath), site.archivePasswordBytes());
        settings = std::make_unique<Settings>(site, *archive, AppFolders(app), FolderMode::ReadOnlyTool);
    }

    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.path() + u'/' + name);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    }
};

FlagSettings* flagSettings = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzInitQt(argc, argv);
    static FlagSettings flags;
    flagSettings = &flags;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);

    const IniText local(QString::fromLatin1(bytes));
    checkLookups(local);
    checkLookups(IniText(QString::fromUtf8(bytes)));
    checkLookups(IniText(flagSettings->site.fromCodePage(bytes)));

    // The local flag through the settings: no flag key, no cache.
    flagSettings->write(QStringLiteral("config.ini"), bytes);
    flagSettings->settings->loadLocalSettings();
    if (!local.hasKey(QStringLiteral("config"), QStringLiteral("deltmp")))
        FUZZ_CHECK(!flagSettings->settings->cacheEnabled());

    // The same text as data/site.ini: read whole or refused with a message.
    flagSettings->write(QStringLiteral("data/site.ini"), bytes);
    try {
        const SiteSettings site = SiteSettings::load(flagSettings->dir.path() + u'/');
        FUZZ_CHECK(site.cipherKey.size() == 16 && !site.gatewayHost.isEmpty());
    } catch (const TessalyError&) {
    }
    return 0;
}
