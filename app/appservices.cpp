#include "app/appservices.h"

#include "api/platformdialect.h"

AppServices::AppServices(const AppFolders& folders, Favorites::MessageFn showMessage)
    : m_site(SiteSettings::load(folders.settingsFolder())), m_skin(folders.skinPath(), m_site.archivePasswordBytes()),
      m_settings(m_site, m_skin.archive(), folders), m_favorites(folders.databasePath(), std::move(showMessage)),
      m_thumbnails(m_settings),
      m_platform(makePlatformDialect(m_site.platformApi), LoaderOptions::fromSite(m_site), m_site.gatewayScheme),
      m_queries(m_settings, m_platform, m_items, m_favorites, m_thumbnails)
{
    // Called on the fetcher threads; the relay outlives every one of them.
    ThumbnailRelay* relay = &m_thumbnailRelay;
    m_thumbnails.setThumbnailReady([relay](const QString& id) {
        QMetaObject::invokeMethod(
            relay, [relay, id] { Q_EMIT relay->thumbnailReady(id); }, Qt::QueuedConnection);
    });
    m_thumbnails.setThumbnailFailed([relay](const QString& id) {
        QMetaObject::invokeMethod(
            relay, [relay, id] { Q_EMIT relay->thumbnailFailed(id); }, Qt::QueuedConnection);
    });
}
