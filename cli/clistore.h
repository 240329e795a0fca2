#pragma once
#include "skin/zipfile.h"
#include "store/favorites.h"
#include "store/settings.h"
#include "store/sitesettings.h"

#include <memory>

// An app folder opened read-only, for commands that read through its settings and favourites.
struct CliStore {
    SiteSettings site;
    std::unique_ptr<ZipFile> archive;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Favorites> favorites;

    explicit CliStore(const AppFolders& folders)
    {
        site = SiteSettings::load(folders.settingsFolder());
        archive = std::make_unique<ZipFile>(folders.skinPath(), site.archivePasswordBytes());
        settings = std::make_unique<Settings>(site, *archive, folders, FolderMode::ReadOnlyTool);
        favorites = std::make_unique<Favorites>(folders.databasePath());
    }
};
