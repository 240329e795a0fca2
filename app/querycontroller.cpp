#include "app/querycontroller.h"

#include "api/pricefollow.h"

#include "api/categoryquery.h"
#include "api/platformdialect.h"
#include "store/errors.h"
#include "store/favorites.h"
#include "store/itemmodel.h"
#include "store/settings.h"
#include "store/text.h"
#include "thumbnails/thumbnailcache.h"

#include <algorithm>
#include <utility>

namespace {

// Why a list is empty, in the empty list's area.
// A failed secure connection is not "no answer": trying again will not help until the certificate or
// the settings change, so the note names the server and what was wrong.
const QString kNoSecureConnection =
    QStringLiteral("无法与服务器 %1 建立安全连接：%2。请检查证书或 site.ini 中的 CaFile。");
const QString kNoAnswer = QStringLiteral("服务器无法连接或没有应答。按 F5 或点“再试一次”重新列出这一页。");
// The server did answer, with an error status: not the same as no answer at all.
const QString kHttpError =
    QStringLiteral("服务器返回了错误（HTTP %1），这一页没有列出。按 F5 或点“再试一次”重新列出这一页。");
const QString kNothingFoundFiltered = QStringLiteral("在筛选条件（%1）下没有找到商品。清除筛选可以看到更多。");
const QString kNoKeyword = QStringLiteral("请输入关键字");
const QString kRefused = QStringLiteral("平台拒绝了这次请求：%1");
const QString kNothingFound = QStringLiteral("这个关键字或分类在这一页没有找到商品。");
const QString kNoFavorites = QStringLiteral("收藏夹里还没有商品。");
const QString kLoading = QStringLiteral("正在读取商品…");
const QString kNoQuery = QStringLiteral("无法生成请求：%1");
const QString kNoCategories = QStringLiteral("商品分类无法读取：服务器无法连接或没有应答。按 F5 或“首页”再读一次。");
const QString kCategoriesHttpError =
    QStringLiteral("商品分类无法读取：服务器返回了错误（HTTP %1）。按 F5 或“首页”再读一次。");
const QString kPricesNotFollowed = QStringLiteral("收藏商品的今日价格未能取得：%1");
const QString kCategoriesRefused = QStringLiteral("商品分类无法读取，平台拒绝了请求：%1");
// The platform's flow control: what waits goes by itself, and the note counts down to it.
const QString kWaiting = QStringLiteral("平台要求稍候，%1 秒后自动重试。");
const QString kWaitingUntil = QStringLiteral("平台要求稍候至 %1。%2 秒后自动重试，也可以按 F5 立即重试。");
const QString kCategoriesWaiting = QStringLiteral("商品分类稍后读取：平台要求稍候，%1 秒后自动重试。");
const QString kKeptCategories = QStringLiteral("平台不允许这个账号调用 %1（%2）：这里列出的是程序文件夹保存的顶级分类，"
                                               "更深的分类无法读取。");
const QString kNoPermission = QStringLiteral("这个账号没有调用 %1 的权限：%2");

// The most pages a list offers: the platform lists no further.
constexpr int kMaxPages = 99;

// What the filter narrows a list to, in words ("有券、天猫、价格 10–100 元"); empty when it narrows
// nothing. The order it asks for is not a narrowing.
QString narrowingText(const ListFilter& filter)
{
    QStringList parts;
    if (filter.couponOnly)
        parts << QStringLiteral("有券");
    if (filter.tmallOnly)
        parts << QStringLiteral("天猫");
    if (filter.minPrice && filter.maxPrice)
        parts << QStringLiteral("价格 %1–%2 元").arg(*filter.minPrice).arg(*filter.maxPrice);
    else if (filter.minPrice)
        parts << QStringLiteral("价格 %1 元以上").arg(*filter.minPrice);
    else if (filter.maxPrice)
        parts << QStringLiteral("价格 %1 元以下").arg(*filter.maxPrice);
    return parts.join(u'、');
}

// What the note says about a refusal the platform explained; the general words otherwise.
QString refusalNote(const PlatformRefusal& refusal, const QString& general)
{
    switch (refusal.kind) {
    case PlatformRefusal::Kind::Permission:
        return kNoPermission.arg(refusal.method, refusal.subMessage.isEmpty() ? refusal.text() : refusal.subMessage);
    case PlatformRefusal::Kind::FlowControl: // waits; its note counts down
    case PlatformRefusal::Kind::Other:
        break;
    }
    return general.arg(refusal.text());
}

} // namespace

QueryController::QueryController(const Settings& settings, PlatformClient& client, ItemModel& items,
                                 Favorites& favorites, ThumbnailCache& thumbnails, Clock clock, QObject* parent)
    : QObject(parent), m_settings(settings), m_client(client), m_items(items), m_favorites(favorites),
      m_thumbnails(thumbnails), m_keyword(settings.homeKeyword()), m_clock(std::move(clock))
{
    // The wait is measured on the clock and looked at once a second: the notes count down, and what
    // waits goes once the clock says the time has passed.
    m_waitTicker.setInterval(1000);
    m_waitTicker.setTimerType(Qt::PreciseTimer); // never early: a one-second wait ends on the first tick
    connect(&m_waitTicker, &QTimer::timeout, this, &QueryController::waitTick);
    connect(&m_client, &PlatformClient::finished, this, &QueryController::requestFinished);
    // The favourites' caption counts their rows, which the user removes one by one.
    for (const auto changed : {&ItemModel::rowsInserted, &ItemModel::rowsRemoved})
        connect(&m_items, changed, this, [this] {
            if (m_favoritesShown)
                announceCaption();
        });
}

QString QueryController::caption() const
{
    if (m_favoritesShown)
        return QStringLiteral("我的收藏 · 共 %1 件").arg(m_items.rowCount());
    if (!m_mode)
        return {};
    QString text = m_mode == QueryMode::Category
                       ? QStringLiteral("分类“%1”").arg(m_categoryName.isEmpty() ? m_cid : m_categoryName)
                       : QStringLiteral("关键字“%1”").arg(m_keyword);
    if (const QString narrowed = narrowingText(m_filter); !narrowed.isEmpty())
        text += QStringLiteral(" · ") + narrowed;
    if (m_pageCount == 0)
        return text + QStringLiteral(" · 共 0 件");
    if (m_pageCount)
        text += QStringLiteral(" · 第 %1 / %2 页").arg(m_page).arg(*m_pageCount);
    else
        text += QStringLiteral(" · 第 %1 页").arg(m_page);
    if (m_total)
        text += QStringLiteral(" · 共 %1 件").arg(*m_total);
    return text;
}

void QueryController::announceCaption()
{
    Q_EMIT captionChanged(caption());
}

bool QueryController::isLoadingList() const
{
    return m_listRequest != 0 || m_heldList;
}

bool QueryController::isBusy() const
{
    return isLoadingList() || !m_levelRequests.isEmpty() || !m_heldLevels.isEmpty() || !m_priceRequests.isEmpty() ||
           !m_heldPrices.isEmpty();
}

void QueryController::setNote(const QString& text, const QString& detail)
{
    Q_EMIT noteChanged(text);
    Q_EMIT noteDetailChanged(detail);
}

void QueryController::firstListing()
{
    // The first list is the home keyword's keyword list (or the user's, when a search came first): it
    // is recorded as the last list, so the way back from the favourites returns to it, and it pages.
    if (!m_mode)
        m_mode = QueryMode::Keyword;
    listFirstPage();
    loadCategories(QStringLiteral("0"));
}

QueryController::ListQuery QueryController::queryForPage(int page) const
{
    // Before any search or category list, paging goes on with the home keyword's list.
    if (m_mode == QueryMode::Category)
        return {QueryMode::Category, QString(), m_cid, page, m_filter};
    return {QueryMode::Keyword, m_keyword, QStringLiteral("0"), page, m_filter};
}

void QueryController::listPage(int page)
{
    loadList(queryForPage(page));
}

void QueryController::listFirstPage()
{
    // A new list: how many pages it has is not known until its answer says.
    m_page = 1;
    m_pageOnScreen = 1;
    m_total.reset();
    m_pageCount.reset();
    Q_EMIT pageChanged(m_page);
    Q_EMIT pageCountChanged(kMaxPages);
    Q_EMIT pagingEnabledChanged(true);
    listPage(m_page);
}

void QueryController::movePage(int page)
{
    m_page = page;
    Q_EMIT pageChanged(m_page);
    listPage(m_page);
}

void QueryController::search(const QString& text)
{
    const QString keyword = trimBlanks(text);
    // An empty box asks for nothing; nor does a keyword of blanks only in a dialect that searches by
    // words (the classic methods list with an empty keyword).
    if (text.isEmpty() || m_client.dialect().searchesNothing(keyword)) {
        Q_EMIT searchRefused(kNoKeyword);
        return;
    }
    m_keyword = keyword;
    m_mode = QueryMode::Keyword;
    Q_EMIT keywordListed();
    listFirstPage();
}

void QueryController::previousPage()
{
    if (m_page == 1) {
        Q_EMIT message(QStringLiteral("第一页"));
        return;
    }
    movePage(m_page - 1);
}

void QueryController::nextPage()
{
    if (m_page >= m_pageCount.value_or(kMaxPages)) {
        Q_EMIT message(QStringLiteral("最后一页"));
        return;
    }
    movePage(m_page + 1);
}

void QueryController::choosePage(int page)
{
    movePage(std::clamp(page, 1, std::max(m_pageCount.value_or(kMaxPages), 1)));
}

void QueryController::setPageCount(int count)
{
    m_pageCount = count;
    Q_EMIT pageCountChanged(count);
    // Nothing found: there is no page to go to.
    if (count == 0)
        Q_EMIT pagingEnabledChanged(false);
}

void QueryController::notePageCount(const PlatformResult& result)
{
    if (result.totalResults) {
        m_total = result.totalResults;
        setPageCount(int(std::min<qint64>((*m_total + kItemPageSize - 1) / kItemPageSize, kMaxPages)));
    } else if (result.outcome == PlatformResult::Outcome::NothingFound) {
        // An answer that does not count the result but finds nothing on this page: the result ends
        // before it.
        if (m_page == 1)
            m_total = 0;
        setPageCount(std::min(m_pageCount.value_or(kMaxPages), m_page - 1));
    }
}

void QueryController::pageFailed()
{
    m_page = m_pageOnScreen;
    Q_EMIT pageChanged(m_page);
}

void QueryController::listHome()
{
    m_keyword = m_settings.homeKeyword();
    m_mode = QueryMode::Keyword;
    Q_EMIT searchCleared();
    Q_EMIT keywordListed();
    listFirstPage();
    readTopCategoriesAgainIfFailed();
}

void QueryController::setFilter(const ListFilter& filter)
{
    // The platform orders and narrows the whole result: the list starts again from its first page.
    if (filter == m_filter)
        return;
    m_filter = filter;
    if (!m_mode)
        m_mode = QueryMode::Keyword;
    listFirstPage();
}

void QueryController::listCategory(const QString& cid, const QString& name)
{
    m_mode = QueryMode::Category;
    m_cid = cid;
    m_categoryName = name;
    // The keyword box says what a keyword list lists: a category list leaves it empty.
    Q_EMIT searchCleared();
    listFirstPage();
}

void QueryController::loadList(const ListQuery& query)
{
    // The same list on its way already: a second press of the same control asks for nothing.
    if (isLoadingList() && m_shownList == query)
        return;
    leaveFavorites();
    m_lastList = query;
    m_shownList = query;
    if (m_listRequest)
        m_client.abort(std::exchange(m_listRequest, 0));
    clearList();
    if (waitingForThePlatform()) {
        // Its turn comes when the wait is over; the page box keeps the page asked for.
        m_heldList = query;
        m_lastListUrl.clear();
        announceCaption();
        setNote(waitNote(), m_waitDetail);
        Q_EMIT retryOffered(m_platformWaitEnds.isValid());
        Q_EMIT listLoadingChanged(false);
        return;
    }
    m_heldList.reset();
    sendList(query);
}

void QueryController::sendList(const ListQuery& query)
{
    try {
        m_lastListUrl = m_client.dialect().itemQuery(m_settings.platformAccount(), query.mode, query.keyword, query.cid,
                                                     query.page, query.filter);
    } catch (const TessalyError& e) {
        // The stored key or secret cannot be decoded: nothing can be asked until the settings change.
        m_lastListUrl.clear();
        pageFailed();
        announceCaption();
        setNote(kNoQuery.arg(e.message()));
        Q_EMIT listLoadingChanged(false);
        emitSettledIfIdle();
        return;
    }
    m_listRequest = m_client.requestItems(m_lastListUrl, PlatformClient::Supersede::SameKind);
    announceCaption();
    setNote(kLoading);
    Q_EMIT listLoadingChanged(true);
}

void QueryController::openFavorites()
{
    m_heldList.reset(); // the favourites are read from the disk, not asked of the platform
    if (m_listRequest) {
        m_client.abort(std::exchange(m_listRequest, 0));
        Q_EMIT listLoadingChanged(false);
    }
    m_favoritesShown = true;
    m_shownList.reset();
    Q_EMIT favoritesShownChanged(true);
    Q_EMIT pagingEnabledChanged(false);
    clearList();
    showFavorites();
    announceCaption();
    emitSettledIfIdle();
}

void QueryController::followPrices(const QStringList& ids)
{
    // The platform's flow control holds them back as it holds the lists: they go when the wait is over.
    if (waitingForThePlatform()) {
        m_heldPrices += ids;
        return;
    }
    const PriceRequests plan = planPriceRequests(m_client.dialect(), ids);
    for (const QString& id : plan.cannotFollow)
        m_items.setPriceCheck(id, Item::PriceCheck::CannotFollow);
    for (const QStringList& batch : plan.batches) {
        QByteArray url;
        try {
            url = m_client.dialect().priceQuery(m_settings.platformAccount(), batch);
        } catch (const TessalyError& e) {
            Q_EMIT noteChanged(kPricesNotFollowed.arg(e.message()));
            return;
        }
        m_priceRequests.insert(m_client.requestPrices(url), batch);
    }
}

void QueryController::abortPriceRequests()
{
    for (auto it = m_priceRequests.cbegin(); it != m_priceRequests.cend(); ++it)
        m_client.abort(it.key());
    m_priceRequests.clear();
    m_heldPrices.clear();
}

void QueryController::clearList()
{
    abortPriceRequests();
    m_items.clear();
    Q_EMIT listCleared();
    m_favorites.clearListed();
    setNote(QString());
    Q_EMIT retryOffered(false);
    Q_EMIT clearFiltersOffered(false);
}

void QueryController::backFromFavorites()
{
    if (m_lastList)
        loadList(*m_lastList);
    leaveFavorites();
    Q_EMIT pagingEnabledChanged(true);
}

void QueryController::leaveFavorites()
{
    // Any list asked for from the favourites view leaves it, not only the way back.
    if (std::exchange(m_favoritesShown, false))
        Q_EMIT favoritesShownChanged(false);
}

void QueryController::reloadPage()
{
    // A wait longer than the program honours: F5 tries at once, whatever the platform said.
    if (m_platformWaitEnds.isValid())
        endWait();
    if (m_shownList) {
        loadList(*m_shownList); // built anew: a stamp minutes old would be refused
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

void QueryController::loadCategories(const QString& parentCid)
{
    const int parent = cidAsInt(parentCid);
    for (const int loading : std::as_const(m_levelRequests))
        if (loading == parent)
            return; // on its way already
    for (const QString& waiting : std::as_const(m_heldLevels))
        if (cidAsInt(waiting) == parent)
            return; // waits for its turn already
    Q_EMIT categoryLevelStarted(parent);
    if (waitingForThePlatform()) {
        m_heldLevels << parentCid;
        if (parent == 0)
            Q_EMIT categoryNoteChanged(categoryWaitNote());
        return;
    }
    sendCategories(parentCid);
}

void QueryController::sendCategories(const QString& parentCid)
{
    const int parent = cidAsInt(parentCid);
    QByteArray url;
    try {
        url = m_client.dialect().categoryQuery(m_settings.platformAccount(), parentCid);
    } catch (const TessalyError& e) {
        finishCategoryLevel(parent, false, kNoQuery.arg(e.message()));
        return;
    }
    m_levelRequests.insert(m_client.requestCategories(url), parent);
}

void QueryController::requestFinished(quint64 id, const PlatformResult& result)
{
    if (id == m_listRequest) {
        m_listRequest = 0;
        showList(result);
        Q_EMIT listLoadingChanged(false);
    } else if (const auto level = m_levelRequests.constFind(id); level != m_levelRequests.cend()) {
        const int parent = level.value();
        m_levelRequests.erase(level);
        showCategories(parent, result);
    } else if (const auto prices = m_priceRequests.constFind(id); prices != m_priceRequests.cend()) {
        const QStringList asked = prices.value();
        m_priceRequests.erase(prices);
        if (result.outcome == PlatformResult::Outcome::Refused &&
            result.refusal.kind == PlatformRefusal::Kind::FlowControl) {
            // Asked again by itself once the platform's wait is over.
            noteFlowControl(result.refusal);
            m_heldPrices += asked;
            emitSettledIfIdle();
            return;
        }
        readPriceResult(result, asked, [this](const QString& item, Item::PriceCheck check, const QString& price) {
            m_items.setPriceCheck(item, check, price);
        });
        // The rows keep their prices as kept; the note says why today's did not come.
        if (result.outcome == PlatformResult::Outcome::Refused)
            Q_EMIT noteChanged(kPricesNotFollowed.arg(result.refusal.text()));
        else if (result.outcome == PlatformResult::Outcome::Failed)
            Q_EMIT noteChanged(kPricesNotFollowed.arg(result.failure));
    } else {
        return; // not ours, or abandoned
    }
    emitSettledIfIdle();
}

void QueryController::showList(const PlatformResult& result)
{
    // Whatever the answer held goes into the list in one insertion, also what a broken answer gave
    // before the break, and every row gets its thumbnail.
    QStringList ids;
    QList<Item> records;
    ThumbnailFetcher* worker = nullptr;
    for (const ItemBatch& batch : result.itemBatches) {
        // No row can show an item without its id.
        for (const Item& item : batch.items) {
            if (item.id.isEmpty())
                continue;
            ids << item.id;
            records << item;
        }
        for (const ThumbnailRequest& request : batch.thumbnails) {
            if (!worker)
                worker = m_thumbnails.newFetcher();
            worker->enqueue(request);
        }
    }
    if (!ids.isEmpty()) {
        m_items.append(std::move(records));
        Q_EMIT rowsAdded(ids);
    }
    if (worker)
        worker->start(); // from here the worker may end and release itself at any time

    if (result.outcome == PlatformResult::Outcome::Refused &&
        result.refusal.kind == PlatformRefusal::Kind::FlowControl && m_shownList) {
        // The same page goes again by itself once the wait is over; the box keeps it.
        noteFlowControl(result.refusal);
        m_heldList = m_shownList;
        setNote(waitNote(), m_waitDetail);
        Q_EMIT retryOffered(m_platformWaitEnds.isValid());
        announceCaption();
        return;
    }
    if (result.outcome != PlatformResult::Outcome::Failed)
        noteAnswered();
    switch (result.outcome) {
    case PlatformResult::Outcome::Rows:
    case PlatformResult::Outcome::NothingFound: {
        // The answer is for the page asked last, also when the box went back after a failure.
        const int before = std::exchange(m_page, m_shownList ? m_shownList->page : m_page);
        notePageCount(result);
        if (m_pageCount && *m_pageCount > 0 && m_page > *m_pageCount) {
            // Past the result's end: the page box stays on a page that exists.
            m_pageOnScreen = std::min(m_pageOnScreen, *m_pageCount);
            pageFailed();
        } else {
            m_pageOnScreen = m_page;
            if (m_page != before)
                Q_EMIT pageChanged(m_page);
        }
        if (const QString narrowed = narrowingText(m_filter);
            !narrowed.isEmpty() && m_client.dialect().filtersOnThePlatform()) {
            setNote(kNothingFoundFiltered.arg(narrowed));
            Q_EMIT clearFiltersOffered(true);
        } else {
            setNote(kNothingFound);
        }
        break;
    }
    case PlatformResult::Outcome::Refused:
        pageFailed();
        setNote(refusalNote(result.refusal, kRefused));
        break;
    case PlatformResult::Outcome::Failed:
        pageFailed();
        if (result.isTlsFailure()) {
            setNote(kNoSecureConnection.arg(result.tlsHost, result.tlsReason));
        } else {
            // No network, an HTTP error or a broken answer: no message box, the empty list says so
            // and offers to ask for the same page again.
            setNote(result.httpStatus ? kHttpError.arg(result.httpStatus) : kNoAnswer);
            Q_EMIT retryOffered(true);
        }
        break;
    }
    announceCaption();
}

void QueryController::showCategories(int parent, const PlatformResult& result)
{
    // An account the platform does not let read the categories gets the top level the app folder keeps:
    // each lists its items by its id, and nothing deeper can be read.
    if (parent == 0 && result.outcome == PlatformResult::Outcome::Refused &&
        result.refusal.kind == PlatformRefusal::Kind::Permission) {
        if (const QList<Category> kept = m_settings.fallbackCategories(); !kept.isEmpty()) {
            for (Category record : kept) {
                record.loaded = true; // there is nothing under it to ask for
                Q_EMIT categoryRead(record, 0);
            }
            finishCategoryLevel(0, true, QString());
            const QString why = result.refusal.subMessage.isEmpty() ? result.refusal.text() : result.refusal.subMessage;
            Q_EMIT categoryNoteChanged(kKeptCategories.arg(result.refusal.method, why));
            return;
        }
    }
    if (result.outcome == PlatformResult::Outcome::Refused &&
        result.refusal.kind == PlatformRefusal::Kind::FlowControl) {
        // The level waits and goes again by itself; the tree goes on showing it as loading.
        noteFlowControl(result.refusal);
        m_heldLevels << QString::number(parent);
        if (parent == 0)
            Q_EMIT categoryNoteChanged(categoryWaitNote());
        return;
    }
    if (result.outcome != PlatformResult::Outcome::Failed)
        noteAnswered();
    for (const Category& record : result.categories)
        Q_EMIT categoryRead(record, parent);
    QString failure;
    switch (result.outcome) {
    case PlatformResult::Outcome::Rows:
    case PlatformResult::Outcome::NothingFound:
        break;
    case PlatformResult::Outcome::Refused:
        failure = refusalNote(result.refusal, kCategoriesRefused);
        break;
    case PlatformResult::Outcome::Failed:
        // No message box: whatever was read stays in the tree until the level is asked for again.
        failure = result.isTlsFailure() ? kNoSecureConnection.arg(result.tlsHost, result.tlsReason)
                  : result.httpStatus   ? kCategoriesHttpError.arg(result.httpStatus)
                                        : kNoCategories;
        break;
    }
    finishCategoryLevel(parent, failure.isEmpty(), failure);
}

void QueryController::finishCategoryLevel(int parent, bool whole, const QString& failure)
{
    // Only the first level leaves the tree empty when it fails: its note says why. A sub-level that
    // fails is marked on its node by whoever shows the tree.
    if (parent == 0) {
        if (!whole)
            Q_EMIT categoryNoteChanged(failure);
        else if (m_topCategoriesTried && !m_topCategoriesRead)
            Q_EMIT categoryNoteChanged(QString()); // read at last: the note of the failed try goes
        m_topCategoriesTried = true;
        m_topCategoriesRead = whole;
    }
    Q_EMIT categoriesDone(parent, whole);
}

void QueryController::noteFlowControl(const PlatformRefusal& refusal)
{
    // The platform's own wait, up to kLongestWait; without one, a back-off that doubles with every
    // refusal in a row.
    qint64 wait = refusal.waitSeconds;
    if (wait > 0) {
        m_backOff = 0;
    } else {
        m_backOff = m_backOff == 0 ? 1 : std::min(m_backOff * 2, kLongestBackOff);
        wait = m_backOff;
    }
    const QDateTime now = m_clock();
    const QDateTime until = now.addSecs(std::min<qint64>(wait, kLongestWait));
    // A later end stands: two refusals of requests that went out together end the same wait.
    if (!m_quietUntil.isValid() || until > m_quietUntil)
        m_quietUntil = until;
    m_platformWaitEnds = wait > kLongestWait ? now.addSecs(wait) : QDateTime();
    m_waitDetail = refusal.text();
    m_waitTicker.start();
}

void QueryController::noteAnswered()
{
    m_backOff = 0;
}

bool QueryController::waitingForThePlatform() const
{
    return m_quietUntil.isValid();
}

qint64 QueryController::secondsToWait() const
{
    if (!m_quietUntil.isValid())
        return 0;
    const qint64 ms = m_clock().msecsTo(m_quietUntil);
    return std::max<qint64>(0, (ms + 999) / 1000);
}

QString QueryController::waitNote() const
{
    if (!m_platformWaitEnds.isValid())
        return kWaiting.arg(secondsToWait());
    // The clock time on this machine; the date too where it is not today.
    const QDateTime local = m_platformWaitEnds.toLocalTime();
    const bool today = local.date() == m_clock().toLocalTime().date();
    const QString when = local.toString(today ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
    return kWaitingUntil.arg(when).arg(secondsToWait());
}

QString QueryController::categoryWaitNote() const
{
    return kCategoriesWaiting.arg(secondsToWait());
}

void QueryController::waitTick()
{
    if (!m_quietUntil.isValid() || m_clock() >= m_quietUntil) {
        endWait();
        return;
    }
    if (m_heldList)
        setNote(waitNote(), m_waitDetail);
    if (m_heldLevels.contains(QStringLiteral("0")))
        Q_EMIT categoryNoteChanged(categoryWaitNote());
}

void QueryController::endWait()
{
    m_waitTicker.stop();
    m_quietUntil = QDateTime();
    m_platformWaitEnds = QDateTime();
    // The list first: it is what the user looks at.
    if (const std::optional<ListQuery> list = std::exchange(m_heldList, std::nullopt))
        sendList(*list);
    for (const QString& parentCid : std::exchange(m_heldLevels, {})) {
        if (cidAsInt(parentCid) == 0)
            Q_EMIT categoryNoteChanged(QString()); // the wait is over; a failure says so anew
        sendCategories(parentCid);
    }
    if (!m_heldPrices.isEmpty())
        followPrices(std::exchange(m_heldPrices, {}));
    emitSettledIfIdle();
}

void QueryController::emitSettledIfIdle()
{
    if (!isBusy())
        Q_EMIT settled();
}

void QueryController::showFavorites()
{
    ThumbnailFetcher* worker = m_thumbnails.newFetcher();
    QStringList ids;
    QList<Item> records;
    QString failure;
    try {
        m_favorites.read([&](std::unique_ptr<Item> record) {
            ids << record->id;
            worker->enqueue(ThumbnailRequest{record->id, record->pictureUrl, m_client.dialect().thumbnailSuffix()});
            records << std::move(*record);
        });
    } catch (const TessalyError& e) {
        failure = e.message();
    }
    // The rows go into the list in one insertion, also when the reading fails part-way, and they
    // still get their thumbnails.
    m_favorites.markListed(ids);
    m_items.append(std::move(records));
    Q_EMIT rowsAdded(ids);
    worker->start();
    if (!failure.isEmpty())
        Q_EMIT errorOccurred(failure);
    else
        setNote(kNoFavorites);
    followPrices(ids);
}
