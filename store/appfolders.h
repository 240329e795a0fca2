#pragma once
#include <QString>

// Where the two halves of an app folder are. The read half is the site settings (data/site.ini), the
// skin archive (data/skin.isn) and the top-level categories listed when the platform refuses the
// category query (data/categories.txt); the written half is the flag file (config.ini), the thumbnail cache
// (temp/), the favourites database (data/data.db) and the lock of the running client
// (data/tessaly.lock).
//
// A program folder this user may write to holds both halves, as the demo's folder and a portable
// copy do. The program folder of an installed package is not writable, so there the written half is
// the user's own folder (~/.local/share/tessaly); the read half stays in the program folder unless the
// user's folder holds a data/site.ini of its own, which is then read together with the data/skin.isn
// beside it: the two are made as a pair (the archive's password and the stored values' key are in
// site.ini), and so a user can point the client at another account or gateway without root.
//
// Every folder ends with a slash.
class AppFolders {
public:
    // Both halves in one folder, as it is, without looking at it: tests and tools that are told where.
    explicit AppFolders(const QString& folder);

    // Decides for programFolder, with userFolder as the written half when programFolder is not
    // writable. Nothing is created.
    static AppFolders resolve(const QString& programFolder, const QString& userFolder = userDataFolder());
    // The user's folder for the written half: "tessaly" in the desktop's data folder
    // ($XDG_DATA_HOME, by default ~/.local/share).
    static QString userDataFolder();
    // Whether this user may write in folder, by its permission bits and the file system. The bits
    // count for the superuser too, who could write anyway: a folder laid out read-only is left so.
    static bool isWritableFolder(const QString& folder);
    // Makes folder, and every missing folder above it, for this user alone (rwx------); folders that are
    // there are left as they are. False when one could not be made.
    static bool makeOwnFolder(const QString& folder);

    const QString& programFolder() const { return m_programFolder; }
    // Where data/site.ini and data/skin.isn are read; a relative CaFile is relative to it.
    const QString& settingsFolder() const { return m_settingsFolder; }
    // Where the program writes.
    const QString& stateFolder() const { return m_stateFolder; }
    // The written half is the user's folder, not the program folder.
    bool isPerUser() const { return m_stateFolder != m_programFolder; }

    QString siteSettingsPath() const { return m_settingsFolder + QStringLiteral("data/site.ini"); }
    QString skinPath() const { return m_settingsFolder + QStringLiteral("data/skin.isn"); }
    QString fallbackCategoriesPath() const { return m_settingsFolder + QStringLiteral("data/categories.txt"); }
    QString flagFilePath() const { return m_stateFolder + QStringLiteral("config.ini"); }
    QString cacheFolder() const { return m_stateFolder + QStringLiteral("temp/"); }
    QString databasePath() const { return m_stateFolder + QStringLiteral("data/data.db"); }

    // Makes a per-user written half ready for the program: its folders and, on the first start, an
    // empty favourites database. A written half in the program folder is left as it is (the folder's
    // maker, tessaly-cli make-app-folder, made its database). Throws TessalyError naming what could not
    // be made.
    void prepareStateFolder() const;

private:
    AppFolders() = default;

    QString m_programFolder;
    QString m_settingsFolder;
    QString m_stateFolder;
};
