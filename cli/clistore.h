#pragma once
#include "store/store.h"

#include <memory>

// The store opened read-only on an app folder, for commands that read through it.
struct CliStore {
    SiteSettings Site;
    std::unique_ptr<ZipFile> Archive;
    std::unique_ptr<Store> store;

    explicit CliStore(const QString& appDir)
    {
        Site = SiteSettings::Load(appDir);
        Archive = std::make_unique<ZipFile>(appDir + QStringLiteral("data/skin.isn"), Site.archivePasswordBytes());
        store = std::make_unique<Store>(*Archive, Site, appDir, Store::MessageFn{}, Store::FolderMode::ReadOnlyTool);
    }
};
