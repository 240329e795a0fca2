#include "app/appservices.h"

#include "api/platformdialect.h"
#include "thumbnails/threadhandoff.h"

AppServices::AppServices(const AppFolders& folders, Favorites::MessageFn showMessage)
    : m_site(SiteSettings::load(folders.settingsFolder())), m_http(NetworkLimits::fromSite(m_site)),
      m_skin(folders.skinPath(), m_site.archivePasswordBytes()), m_settings(m_site, m_skin.archive(), folders),
      m_favorites(folders.databasePath(), std::move(showMessage)), m_items(m_favorites),
      m_thumbnails(m_settings, &m_http),
      m_platform(makePlatformDialect(m_site.platformApi), m_http, m_site.gatewayOrigin()),
      m_queries(m_settings, m_platform, m_items, m_favorites, m_thumbnails)
{
    // Called on the fetcher threads, which have read and scaled the finished picture; the model outlives
    // every one of them, and a report still queued when it goes is dropped with it.
    ItemModel* items = &m_items;
    m_thumbnails.setThumbnailReady(ItemModel::thumbnailSize, [items](const QString& id, const QImage& thumbnail) {
        threadhandoff::post(items, [items, id, thumbnail] { items->setThumbnail(id, thumbnail); });
    });
    m_thumbnails.setThumbnailFailed(
        [items](const QString& id) { threadhandoff::post(items, [items, id] { items->setThumbnailFailed(id); }); });
}
