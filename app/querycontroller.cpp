#include "app/querycontroller.h"

#include "api/categoryquery.h"
#include "api/documentloader.h"
#include "api/xmltext.h"
#include "store/errors.h"
#include "store/favorites.h"
#include "store/itemstore.h"
#include "store/settings.h"
#include "store/text.h"
#include "thumbnails/thumbnailcache.h"

#include <pugixml.hpp>

#include <utility>

namespace {

// Why a list is empty, in the empty list's area.
// A failed secure connection is not "no answer": trying again will not help until the certificate or
// the settings change, so the note names the server and what was wrong.
const QString kNoSecureConnection =
    QStringLiteral("无法与服务器 %1 建立安全连接：%2。请检查证书或 site.ini 中的 CaFile。");
const QString kNoAnswer = QStringLiteral("服务器无法连接或没有应答。按 F5 或点“再试一次”重新列出这一页。");
const QString kRefused = QStringLiteral("平台拒绝了这次请求：%1");
const QString kNothingFound = QStringLiteral("这个关键字或分类在这一页没有找到商品。");
const QString kNoFavorites = QStringLiteral("收藏夹里还没有商品。");
const QString kNoCategories = QStringLiteral("商品分类无法读取：服务器无法连接或没有应答。按 F5 或“首页”再读一次。");
const QString kCategoriesRefused = QStringLiteral("商品分类无法读取，平台拒绝了请求：%1");

} // namespace

QueryController::QueryController(const Settings& settings, ItemStore& items, Favorites& favorites,
                                 ThumbnailCache& thumbnails, DocumentLoader& loader, QObject* parent)
    : QObject(parent), m_settings(settings), m_items(items), m_favorites(favorites), m_thumbnails(thumbnails),
      m_loader(loader)
{
    m_keyword = m_settings.homeKeyword();
    m_page = 1;
}

void QueryController::firstListing()
{
    // The first list is the home keyword's keyword list (or the user's, when a search came first): it
    // records its own address, so the way back from the favourites returns to it, and it pages.
    if (!m_mode)
        m_mode = QueryMode::Keyword;
    m_page = 1;
    Q_EMIT pageChanged(m_page);
    listPage(m_page);
    Q_EMIT pagingEnabledChanged(true);
    loadCategories(QStringLiteral("0"));
}

QByteArray QueryController::listPage(int page)
{
    // Before any search or category list, paging goes on with the home keyword's list.
    if (m_mode == QueryMode::Category)
        m_lastListUrl = buildItemQuery(m_settings, QueryMode::Category, QString(), m_cid, page);
    else
        m_lastListUrl = buildItemQuery(m_settings, QueryMode::Keyword, m_keyword, QStringLiteral("0"), page);
    loadItems(m_lastListUrl);
    return m_lastListUrl;
}

void QueryController::search(const QString& text)
{
    if (text.isEmpty())
        return;
    m_keyword = trimBlanks(text);
    m_mode = QueryMode::Keyword;
    m_page = 1;
    Q_EMIT pageChanged(m_page);
    listPage(1);
    Q_EMIT pagingEnabledChanged(true);
}

void QueryController::previousPage()
{
    if (m_page == 1) {
        Q_EMIT message(QStringLiteral("第一页"));
        return;
    }
    --m_page;
    Q_EMIT pageChanged(m_page);
    listPage(m_page);
}

void QueryController::nextPage()
{
    if (m_page == 99) {
        Q_EMIT message(QStringLiteral("最后一页"));
        return;
    }
    ++m_page;
    Q_EMIT pageChanged(m_page);
    listPage(m_page);
}

void QueryController::choosePage(int page)
{
    m_page = page;
    Q_EMIT pageChanged(m_page);
    listPage(m_page);
}

void QueryController::listHome()
{
    m_keyword = m_settings.homeKeyword();
    m_mode = QueryMode::Keyword;
    m_page = 1;
    Q_EMIT searchCleared();
    Q_EMIT pageChanged(m_page);
    listPage(m_page);
    Q_EMIT pagingEnabledChanged(true);
    readTopCategoriesAgainIfFailed();
}

void QueryController::listCategory(const QString& cid)
{
    Q_EMIT pagingEnabledChanged(true);
    m_mode = QueryMode::Category;
    m_cid = cid;
    m_page = 1;
    Q_EMIT pageChanged(m_page);
    listPage(1);
}

void QueryController::openFavorites()
{
    m_favoritesShown = true;
    m_shownListUrl.clear();
    Q_EMIT favoritesShownChanged(true);
    Q_EMIT pagingEnabledChanged(false);
    clearList();
    showFavorites();
}

void QueryController::clearList()
{
    Q_EMIT listCleared();
    m_favorites.clearListed();
    Q_EMIT noteChanged(QString());
    Q_EMIT retryOffered(false);
}

void QueryController::backFromFavorites()
{
    m_favoritesShown = false;
    loadItems(m_lastListUrl);
    Q_EMIT pagingEnabledChanged(true);
    Q_EMIT favoritesShownChanged(false);
}

void QueryController::reloadPage()
{
    if (!m_shownListUrl.isEmpty()) {
        const QByteArray url = m_shownListUrl; // loadItems records it again
        loadItems(url);
    } else if (m_favoritesShown) {
        clearList();
        showFavorites();
    }
    readTopCategoriesAgainIfFailed();
}

void QueryController::readTopCategoriesAgainIfFailed()
{
    // Only a top level that was asked for and not read whole; before the first listing there is none.
    if (m_topCategoriesTried && !m_topCategoriesRead)
        loadCategories(QStringLiteral("0"));
}

void QueryController::loadItems(const QByteArray& url)
{
    m_shownListUrl = url;
    clearList();

    pugi::xml_document doc;
    try {
        m_loader.load(url, doc);
    } catch (const TlsError& e) {
        Q_EMIT noteChanged(kNoSecureConnection.arg(e.host(), e.reason()));
        return;
    } catch (const std::exception&) {
        // No network, an HTTP error or a broken answer: no message box, the empty list says so and
        // offers to ask for the same page again.
        Q_EMIT noteChanged(kNoAnswer);
        Q_EMIT retryOffered(true);
        return;
    }
    const QString refusal = errorAnswerText(doc);
    Q_EMIT noteChanged(refusal.isEmpty() ? kNothingFound : kRefused.arg(refusal));

    // The rows go into the list in one insertion when the answer is read (or fails part-way).
    struct Sink : ItemSink {
        QueryController& c;
        ThumbnailFetcher* worker = nullptr;
        QStringList ids;
        explicit Sink(QueryController& c) : c(c) {}
        void beginList() override { worker = c.m_thumbnails.newFetcher(); }
        void addNode(const QString& id) override { ids << id; }
        void addItem(std::unique_ptr<Item> record, ThumbnailRequest request) override
        {
            c.m_items.append(std::move(record));
            worker->enqueue(std::move(request));
        }
        void endList() override { finish(); }
        void finish()
        {
            Q_EMIT c.rowsAdded(std::exchange(ids, {}));
            if (worker)
                worker->start(); // from here the worker may end and release itself at any time
            worker = nullptr;
        }
    } sink(*this);
    try {
        readItems(doc, sink, m_settings.site().gatewayScheme);
    } catch (const std::exception&) {
        sink.finish(); // what was read stays on screen and still gets its thumbnails
    }
}

void QueryController::loadCategories(const QString& parentCid)
{
    const QByteArray url = buildCategoryQuery(m_settings, parentCid); // a decoding error goes to the error box
    const int parent = cidAsInt(parentCid);
    // Only the first level leaves the tree empty when it fails: its note says why. A sub-level that
    // fails is marked on its node by whoever shows the tree.
    const bool topLevel = parent == 0;
    Q_EMIT categoryLevelStarted(parent);
    bool whole = false;
    QString failure;
    try {
        pugi::xml_document doc;
        m_loader.load(url, doc);
        const QString refusal = errorAnswerText(doc);
        if (!refusal.isEmpty())
            failure = kCategoriesRefused.arg(refusal);
        readCategories(doc, [&](std::unique_ptr<Category> record) { Q_EMIT categoryRead(*record, parent); });
        whole = refusal.isEmpty();
    } catch (const TlsError& e) {
        failure = kNoSecureConnection.arg(e.host(), e.reason());
    } catch (const std::exception&) {
        // No message box: whatever was read stays in the tree until the level is asked for again.
        if (failure.isEmpty())
            failure = kNoCategories;
    }
    if (topLevel) {
        if (!whole)
            Q_EMIT categoryNoteChanged(failure);
        else if (m_topCategoriesTried && !m_topCategoriesRead)
            Q_EMIT categoryNoteChanged(QString()); // read at last: the note of the failed try goes
        m_topCategoriesTried = true;
        m_topCategoriesRead = whole;
    }
    Q_EMIT categoriesDone(parent, whole);
}

void QueryController::showFavorites()
{
    ThumbnailFetcher* worker = nullptr;
    QStringList ids;
    // The rows go into the list in one insertion, also when the reading fails part-way.
    const auto addRows = [&] {
        m_favorites.markListed(ids);
        Q_EMIT rowsAdded(ids);
    };
    try {
        m_favorites.read([&](std::unique_ptr<Item> record) {
            if (!worker)
                worker = m_thumbnails.newFetcher();
            ids << record->id;
            worker->enqueue(ThumbnailRequest{record->id, record->pictureUrl});
            m_items.append(std::move(record));
        });
    } catch (...) {
        // The rows already listed still get their thumbnails; the error goes on to the error box.
        addRows();
        if (worker)
            worker->start();
        throw;
    }
    addRows();
    Q_EMIT noteChanged(kNoFavorites);
    if (!worker)
        worker = m_thumbnails.newFetcher();
    worker->start();
}
