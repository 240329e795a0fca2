#pragma once
#include "api/platformclient.h"
#include "app/querycontroller.h"
#include "skin/skin.h"
#include "store/appfolders.h"
#include "store/favorites.h"
#include "store/itemmodel.h"
#include "store/settings.h"
#include "store/sitesettings.h"
#include "thumbnails/thumbnailcache.h"

#include <QObject>

// The program's services on one app folder: the skin, the settings, the favourites, the item records,
// the thumbnail cache and the platform with the query controller over them. No widget is made here; the
// window shows what they hold and report.
class AppServices {
public:
    // folders are the app folder's halves; showMessage is where the favourites say how an addition
    // went. Throws TessalyError when the site settings, the skin or the settings it holds cannot be
    // read; what was made until then is undone, and no thread is left running.
    AppServices(const AppFolders& folders, Favorites::MessageFn showMessage);
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    Skin& skin() { return m_skin; }
    Settings& settings() { return m_settings; }
    Favorites& favorites() { return m_favorites; }
    ItemModel& items() { return m_items; }
    ThumbnailCache& thumbnails() { return m_thumbnails; }
    HttpClient& http() { return m_http; }
    PlatformClient& platform() { return m_platform; }
    QueryController& queries() { return m_queries; }

private:
    // Made in this order and destroyed in the reverse one, which is what the tear-down needs:
    // - the HTTP client, which the platform client and the thumbnail cache use, goes after both;
    // - the query controller goes first, so nothing asks for anything any more, then the platform
    //   client, which abandons the requests still on their way;
    // - the thumbnail cache stops its fetcher threads before the item model their pictures are posted
    //   to, and before the favourites the rows are marked from; it clears its folder unless the settings
    //   say to keep it;
    // - the favourites close their database;
    // - the settings write the flag file back, and need the skin's archive no longer by then.
    SiteSettings m_site;
    HttpClient m_http;
    Skin m_skin;
    Settings m_settings;
    Favorites m_favorites;
    ItemModel m_items;
    ThumbnailCache m_thumbnails;
    PlatformClient m_platform;
    QueryController m_queries;
};
