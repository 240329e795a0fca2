#pragma once
#include "store/appfolders.h"
#include "store/platformaccount.h"
#include "store/records.h"
#include "store/sitesettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

class ZipFile;

// The program manages its app folder (creates the flag file and the cache folder, writes the flag
// back, clears the cache at exit); tools that only read through it (tessaly-cli) leave it as it is.
enum class FolderMode { Program, ReadOnlyTool };

// What the program is told: the site settings (data/site.ini), the settings archived in the skin
// (config.ini inside data/skin.isn, quick links enciphered) and the local flag file (config.ini in the
// written half of the app folder, whether the thumbnail cache is kept at exit).
class Settings {
public:
    // folders are the app folder's halves. Reads the archived settings (an undecodable quick link, or an
    // archive that refuses the password, throws TessalyError) and the local flag file, which a program
    // writes on its first run (failure to write throws).
    Settings(const SiteSettings& site, ZipFile& archive, const AppFolders& folders,
             FolderMode mode = FolderMode::Program);
    // A program writes the flag back.
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const SiteSettings& site() const { return m_site; }
    FolderMode folderMode() const { return m_mode; }
    const AppFolders& folders() const { return m_folders; }
    // Ends with a slash.
    const QString& cacheFolder() const { return m_cacheFolder; }

    // The platform credentials in their stored (enciphered) form; decoded at each use.
    const QString& storedAppKey() const { return m_appKey; }
    const QString& storedAppSecret() const { return m_appSecret; }
    const QString& storedNickName() const { return m_nickName; }
    // The quick links, decoded; similarItemsUrl holds "^Tag^" where the keyword goes.
    const QString& womenswearUrl() const { return m_womenswearUrl; }
    const QString& menswearUrl() const { return m_menswearUrl; }
    const QString& crownShopsUrl() const { return m_crownShopsUrl; }
    const QString& similarItemsUrl() const { return m_similarItemsUrl; }
    const QString& captionText() const { return m_captionText; }
    const QString& homeKeyword() const { return m_homeKeyword; }

    // The top-level categories the app folder keeps (data/categories.txt) for an account the platform
    // refuses the category query, read anew at each call so that a user's edits count: top-level
    // categories (parent "0", isParent "false") in file order, each listing its items by its id. Empty
    // when there is no such file or it lists none; error, when given, says which lines were skipped or
    // why the file could not be read. Never throws.
    QList<Category> fallbackCategories(QString* error = nullptr) const;

    // Whether the thumbnail cache is kept at exit (the local flag).
    bool cacheEnabled() const { return m_cacheEnabled; }
    void setCacheEnabled(bool enabled) { m_cacheEnabled = enabled; }
    void loadLocalSettings();
    // Writes the flag into an existing config.ini, changing only its own line. Throws on a write error.
    void saveLocalSettings();

    // The account the platform's requests are built from: the credentials decoded now, the secret at each
    // signature. It refers to these settings, which must outlive it. Throws TessalyError when the app key
    // (or, for the classic dialect, the nick) cannot be decoded.
    PlatformAccount platformAccount() const;

    // Stored values: Base64 of the enciphered bytes. Throws TessalyError on an undecodable value.
    QString decodeStoredValue(const QString& stored) const;    // text in the code page, as QString
    QByteArray decodeStoredBytes(const QString& stored) const; // the raw plain bytes

private:
    void loadArchiveSettings(ZipFile& archive);

    SiteSettings m_site;
    FolderMode m_mode;
    AppFolders m_folders;
    QString m_flagFile;
    QString m_cacheFolder;
    QString m_appKey, m_appSecret, m_nickName;
    QString m_womenswearUrl, m_menswearUrl, m_crownShopsUrl, m_similarItemsUrl;
    QString m_captionText;
    QString m_homeKeyword;
    bool m_cacheEnabled = false;
};
