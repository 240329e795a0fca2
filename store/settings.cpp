#include "store/settings.h"

#include "skin/zipfile.h"
#include "store/errors.h"
#include "store/fallbackcategories.h"
#include "store/inifile.h"
#include "store/storedvaluecipher.h"
#include "store/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kConfigSection = QStringLiteral("config");

// The local flag is an integer: decimal, or hexadecimal after "0x"; anything else reads as false.
bool parseFlag(const QString& text)
{
    bool ok = false;
    qlonglong v = 0;
    if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    return ok && v != 0;
}

// QSaveFile holds a short text in its buffer and writes it only as it commits, where a failed write
// (a full disk) goes unnoticed and an empty file replaces the old one: the buffer is written out and
// checked first, and a file that could not be written whole leaves the old one as it was.
bool commitWhole(QSaveFile& file)
{
    if (!file.flush()) {
        file.cancelWriting();
        file.commit(); // removes the temporary file, and fails
        return false;
    }
    return file.commit();
}

} // namespace

Settings::Settings(const SiteSettings& site, ZipFile& archive, const AppFolders& folders, FolderMode mode)
    : m_site(site), m_mode(mode), m_folders(folders), m_flagFile(folders.flagFilePath()),
      m_cacheFolder(folders.cacheFolder())
{
    loadArchiveSettings(archive);

    const QString& localPath = m_flagFile;
    if (m_mode == FolderMode::Program && !QFileInfo::exists(localPath)) {
        QSaveFile f(localPath);
        // The user's own, like everything the program writes for them (rw-------); later writes keep
        // the mode of the file they replace.
        if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
            f.write("[config]\r\ndeltmp=true\r\n") < 0 || !commitWhole(f))
            throw TessalyError(
                QStringLiteral("Cannot create %1: %2").arg(QDir::toNativeSeparators(localPath), f.errorString()));
    }
    loadLocalSettings();
}

Settings::~Settings()
{
    if (m_mode == FolderMode::ReadOnlyTool)
        return;
    try {
        saveLocalSettings();
    } catch (...) {
        // Nothing to tell at exit: the flag keeps its old value.
    }
}

QList<Category> Settings::fallbackCategories(QString* error) const
{
    return readFallbackCategories(m_folders.fallbackCategoriesPath(), error);
}

void Settings::loadArchiveSettings(ZipFile& archive)
{
    QByteArray bytes;
    if (!archive.extractBytes(QStringLiteral("config.ini"), bytes)) {
        // Without settings the quick links cannot be decoded and the program cannot start; the
        // cipher's own complaint would not say that the archive password is what is wrong.
        if (archive.passwordRefused())
            throw TessalyError(
                QStringLiteral("The skin archive data/skin.isn cannot be read with the password given as "
                               "ArchivePassword in data/site.ini."));
        bytes.clear(); // a missing entry reads as no settings at all
    }
    const IniText ini(m_site.fromCodePage(bytes));
    m_appKey = ini.readString(kConfigSection, QStringLiteral("App_Key"));
    m_appSecret = ini.readString(kConfigSection, QStringLiteral("App_Secret"));
    m_nickName = ini.readString(kConfigSection, QStringLiteral("NickName"));
    m_womenswearUrl = decodeStoredValue(ini.readString(kConfigSection, QStringLiteral("TaoNvUrl")));
    m_menswearUrl = decodeStoredValue(ini.readString(kConfigSection, QStringLiteral("TaoNZUrl")));
    m_crownShopsUrl = decodeStoredValue(ini.readString(kConfigSection, QStringLiteral("TaoHGUrl")));
    m_captionText = ini.readString(kConfigSection, QStringLiteral("Caption"));
    m_similarItemsUrl = decodeStoredValue(ini.readString(kConfigSection, QStringLiteral("TaoXJUrl")));
    m_homeKeyword = ini.readString(kConfigSection, QStringLiteral("KeyWord"));
}

void Settings::loadLocalSettings()
{
    QFile f(m_flagFile);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const IniText ini(QString::fromLatin1(f.readAll()));
    m_cacheEnabled = parseFlag(ini.readString(kConfigSection, QStringLiteral("deltmp")));
}

void Settings::saveLocalSettings()
{
    const QString& path = m_flagFile;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return; // only an existing file is written back
    const QString text = QString::fromLatin1(in.readAll());
    in.close();

    // The value is changed in place: every other line, and every line's own ending (the file may
    // have been edited on any system), stays as it was. The line the reader takes is the one replaced.
    const QString line = QStringLiteral("deltmp=") + (m_cacheEnabled ? u'1' : u'0');
    QList<IniLine> lines = splitIniLines(text);
    QString section;
    bool inFirstSection = false;
    qsizetype insertAt = -1; // after the last non-blank line of the first [config] section
    qsizetype found = -1;
    for (qsizetype i = 0; i < lines.size() && found < 0; ++i) {
        const QString t = trimBlanks(lines[i].text);
        if (t.startsWith(u'[') && t.endsWith(u']')) {
            section = trimBlanks(t.mid(1, t.size() - 2));
            inFirstSection = insertAt < 0 && section.compare(kConfigSection, Qt::CaseInsensitive) == 0;
            if (inFirstSection)
                insertAt = i + 1;
            continue;
        }
        if (section.compare(kConfigSection, Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype eq = t.indexOf(u'=');
        if (!t.startsWith(u';') && eq >= 0 &&
            trimBlanks(t.left(eq)).compare(QStringLiteral("deltmp"), Qt::CaseInsensitive) == 0)
            found = i;
        else if (inFirstSection && !t.isEmpty())
            insertAt = i + 1;
    }
    // New lines end as the file's lines do; a file without any line end gets the program's own.
    QString newline = QStringLiteral("\r\n");
    for (const IniLine& l : lines)
        if (!l.end.isEmpty()) {
            newline = l.end;
            break;
        }
    if (found >= 0) {
        lines[found].text = line;
    } else {
        if (!lines.isEmpty() && lines.last().end.isEmpty())
            lines.last().end = newline;
        if (insertAt < 0) {
            lines.append({QStringLiteral("[config]"), newline});
            insertAt = lines.size();
        }
        lines.insert(insertAt, {line, newline});
    }
    QString out;
    for (const IniLine& l : lines)
        out += l.text + l.end;
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(out.toLatin1()) < 0 || !commitWhole(save))
        throw TessalyError(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), save.errorString()));
}

QByteArray Settings::decodeStoredBytes(const QString& stored) const
{
    // UTF-8, so a character outside ASCII fails as an invalid Base64 character.
    return tessaly::decodeStoredBytes(stored.toUtf8(), m_site.cipherKey);
}

QString Settings::decodeStoredValue(const QString& stored) const
{
    return m_site.fromCodePage(decodeStoredBytes(stored));
}

PlatformAccount Settings::platformAccount() const
{
    PlatformAccount account;
    account.api = m_site.platformApi;
    account.baseUrl = m_site.gatewayBaseUrl().toUtf8();
    account.appKey = decodeStoredValue(m_appKey).toUtf8();
    // Today's affiliate search sends no nick: an account that never stored one still works there.
    if (m_site.platformApi == PlatformApi::Classic)
        account.nick = decodeStoredValue(m_nickName).toUtf8();
    account.adzoneId = m_site.adzoneId.toUtf8();
    account.signMethod = m_site.signMethod;
    account.gatewayOrigin = m_site.gatewayOrigin();
    account.secret = [this] { return decodeStoredBytes(m_appSecret); };
    account.timestamp = [this] { return m_site.platformTimestamp(); };
    return account;
}
