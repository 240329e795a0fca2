#pragma once
#include "store/ucommon.h"

#include <memory>

// The store opened read-only on an app folder, for commands that read through it.
struct TCliStore {
    TSiteSettings Site;
    std::unique_ptr<TZipFile> Archive;
    std::unique_ptr<TCommon> Store;

    explicit TCliStore(const QString& appDir)
    {
        Site = TSiteSettings::Load(appDir);
        Archive = std::make_unique<TZipFile>(appDir + QStringLiteral("data/skin.isn"), Site.ArchivePasswordBytes());
        Store = std::make_unique<TCommon>(*Archive, Site, appDir, TCommon::MessageFn{}, TCommon::TFolderMode::ReadOnlyTool);
    }
};
