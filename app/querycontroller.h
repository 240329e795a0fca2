#pragma once
#include "api/dialectcommon.h"
#include "api/platformclient.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class Favorites;
class ItemModel;
class Settings;
class ThumbnailCache;
struct Category;
struct PlatformRefusal;
struct PlatformResult;

// What the user asked the platform for, and the lists that answer it: the keyword or category, the
// page, and the last list (the way back from the favourites). Requests go out through the platform
// client and never hold up the caller: each call returns at once, and the lists arrive through the
// signals when the platform has answered. The newest list asked for wins: one asked for while another
// is on its way supersedes it, and the earlier answer never reaches the list. It holds no widgets;
// whoever shows the lists follows its signals.
//
// The platform's flow control paces it: once the platform has asked to wait, a list or category level
// asked for waits its turn (a newer list replaces a waiting one) and goes by itself when the time has
// passed; the refused request itself waits the same way. A wait longer than kLongestWait is honoured
// only that long, and F5 (reloadPage) may try sooner; a refusal that names no wait backs off by
// itself, 1, 2, 4 ... seconds up to kLongestBackOff.
class QueryController : public QObject {
    Q_OBJECT
public:
    // The time now; the tests hand in a clock of their own, so that minutes pass at once.
    using Clock = std::function<QDateTime()>;
    static QDateTime systemTime() { return QDateTime::currentDateTimeUtc(); }
    // The longest the platform's ban is waited out before a request goes by itself.
    static constexpr int kLongestWait = 300;
    static constexpr int kLongestBackOff = 64;

    // What it is handed stays owned by the caller and outlives the controller. The keyword starts as
    // the home keyword, with no query mode chosen yet.
    QueryController(const Settings& settings, PlatformClient& client, ItemModel& items, Favorites& favorites,
                    ThumbnailCache& thumbnails, Clock clock = &QueryController::systemTime, QObject* parent = nullptr);

    QString keyword() const { return m_keyword; }
    QString categoryId() const { return m_cid; }
    // Empty until the first search or category list: paging then goes on with the home keyword.
    std::optional<QueryMode> mode() const { return m_mode; }
    int currentPage() const { return m_page; }
    // How many pages the list has, where its answer said how many items it holds (at most 99);
    // empty while that is not known.
    std::optional<int> pageCount() const { return m_pageCount; }
    // What is listed, in one line: the keyword, the category or the favourites, with the page and the
    // number of items where they are known.
    QString caption() const;
    bool favoritesShown() const { return m_favoritesShown; }
    // The address of the last list asked for (empty when none could be built).
    QByteArray lastListUrl() const { return m_lastListUrl; }
    // Whether a list or a category level is on its way, or waits for the platform's leave to go.
    bool isLoadingList() const;
    bool isBusy() const;
    // Whether requests wait because the platform asked to, and until when they go by themselves.
    bool isWaitingForThePlatform() const { return m_quietUntil.isValid(); }
    QDateTime waitEnds() const { return m_quietUntil; }

    // The list shown at start: the home keyword's first page, a keyword list that pages like any
    // other, and the top-level categories.
    void firstListing();
    // Blanks around the keyword go. An empty text, or one of blanks only where the dialect would
    // search for nothing, asks for nothing, and searchRefused says what is wanted.
    void search(const QString& text);
    void previousPage();
    void nextPage();
    void choosePage(int page);
    // The home keyword's first page, as a new keyword list: the searched keyword and the page are
    // forgotten. Top-level categories that could not be read are asked for again.
    void listHome();
    // The category's name says in the caption what is listed; without one the caption names its id.
    void listCategory(const QString& cid, const QString& name = {});
    // Where the platform orders and narrows the lists (PlatformDialect::filtersOnThePlatform): the
    // order and limits every list asks for from here on, the current one again from its first page.
    void setFilter(const ListFilter& filter);
    ListFilter filter() const { return m_filter; }
    // The favourites, read from the database; when it cannot be read, the rows read so far stay listed
    // and errorOccurred says why.
    void openFavorites();
    void backFromFavorites();
    // What is on screen once more: the last list asked again (built anew, with a fresh time stamp), or
    // the favourites re-read; top-level categories that could not be read are asked for again. A list
    // still on its way is not asked for twice.
    void reloadPage();
    // Reads one level of the tree. A level that was not read whole is not counted as read: the next
    // call for it asks again (categoryLevelStarted lets the tree drop what a failed try left). A level
    // on its way is not asked for twice.
    void loadCategories(const QString& parentCid);
    // Whether the top level has been read whole.
    bool topCategoriesRead() const { return m_topCategoriesRead; }

Q_SIGNALS:
    // The item model was emptied for a new list; it comes in the platform's order (or the table's).
    void listCleared();
    // A list was asked for (true) and has been answered or abandoned (false).
    void listLoadingChanged(bool loading);
    // Rows for these ids went into the item model, in one insertion.
    void rowsAdded(const QStringList& ids);
    // Why the item list is empty; an empty text when there is nothing to say.
    void noteChanged(const QString& text);
    // What the platform itself said, under the note (its own words, untranslated); often empty.
    void noteDetailChanged(const QString& text);
    // Why the category tree is empty; an empty text once it has been read.
    void categoryNoteChanged(const QString& text);
    // A level is about to be read: what an earlier try left under that parent goes.
    void categoryLevelStarted(int parentCid);
    void categoryRead(const Category& record, int parentCid);
    // A category level has been read: whole, or not (no answer, a refusal, a broken answer).
    void categoriesDone(int parentCid, bool whole);
    // Nothing is on its way any more: every list and level asked for has been answered.
    void settled();
    // The page now listed, 1 to 99: the page asked for while it is on its way, and once a page could
    // not be listed, the page on screen before it.
    void pageChanged(int page);
    // How many pages can be chosen: the list's own count where its answer said it (0: nothing was
    // found, so there is nothing to page), else 99.
    void pageCountChanged(int count);
    // What is listed, as caption() says it.
    void captionChanged(const QString& text);
    // A keyword list was asked for: no category is listed any more.
    void keywordListed();
    // A search asked for nothing; the text says what is wanted.
    void searchRefused(const QString& text);
    // Whether the empty list's note offers to clear the filters that found nothing.
    void clearFiltersOffered(bool offered);
    // The keyword the user searched for is forgotten: the search box empties.
    void searchCleared();
    // Whether the empty list's note offers to list the same page again.
    void retryOffered(bool offered);
    // Paging makes sense for a search or category list, not for the favourites.
    void pagingEnabledChanged(bool enabled);
    void favoritesShownChanged(bool shown);
    // A short notice for the user ("第一页", "最后一页").
    void message(const QString& text);
    // Something went wrong that the notes do not show (the favourites database could not be read).
    void errorOccurred(const QString& text);

private:
    // One list the platform is asked for.
    struct ListQuery {
        QueryMode mode = QueryMode::Keyword;
        QString keyword;
        QString cid;
        int page = 1;
        ListFilter filter;
        bool operator==(const ListQuery&) const = default;
    };

    ListQuery queryForPage(int page) const;
    void listPage(int page);
    // A page of the same list: the page box shows it while it is on its way.
    void movePage(int page);
    void setPageCount(int count);
    void announceCaption();
    // The list's answer said how large the whole result is, or found nothing on a page.
    void notePageCount(const PlatformResult& result);
    // A page that could not be listed: the page box goes back to the page on screen.
    void pageFailed();
    // Page 1 of the current keyword or category, with paging on.
    void listFirstPage();
    void loadList(const ListQuery& query);
    void clearList();
    void showFavorites();
    void leaveFavorites();
    void readTopCategoriesAgainIfFailed();
    void requestFinished(quint64 id, const PlatformResult& result);
    void showList(const PlatformResult& result);
    // Asks today's price of the favourites listed; their rows show the change once it comes.
    void followPrices(const QStringList& ids);
    void abortPriceRequests();
    void showCategories(int parent, const PlatformResult& result);
    void finishCategoryLevel(int parent, bool whole, const QString& failure);
    void emitSettledIfIdle();
    void setNote(const QString& text, const QString& detail = {});
    // Sends a list, or builds it: the part of loadList past the waiting.
    void sendList(const ListQuery& query);
    void sendCategories(const QString& parentCid);
    // The platform's flow control: after it asked to wait, requests wait until the time has passed.
    void noteFlowControl(const PlatformRefusal& refusal);
    // Any other answer from the platform: the next refusal without a wait backs off from 1 second.
    void noteAnswered();
    bool waitingForThePlatform() const;
    qint64 secondsToWait() const;
    // The wait's note, as it stands now.
    QString waitNote() const;
    QString categoryWaitNote() const;
    // Once a second while waiting: the notes count down, and at the end what waits goes.
    void waitTick();
    void endWait();

    const Settings& m_settings;
    PlatformClient& m_client;
    ItemModel& m_items;
    Favorites& m_favorites;
    ThumbnailCache& m_thumbnails;
    QString m_keyword;
    QString m_cid;
    std::optional<QueryMode> m_mode;
    int m_page = 1;
    int m_pageOnScreen = 1;         // the last page whose answer came, or the new list's first
    std::optional<int> m_pageCount; // known from the list's answer
    std::optional<qint64> m_total;  // the items of the whole result, where the answer says
    QString m_categoryName;
    ListFilter m_filter; // where the platform orders and narrows the lists
    QByteArray m_lastListUrl;
    std::optional<ListQuery> m_lastList;  // the way back from the favourites
    std::optional<ListQuery> m_shownList; // the list on screen or on its way; empty while the favourites show
    PlatformClient::RequestId m_listRequest = 0;
    QHash<PlatformClient::RequestId, int> m_levelRequests;         // category levels on their way, by parent
    QHash<PlatformClient::RequestId, QStringList> m_priceRequests; // favourites' prices, by the ids asked
    QStringList m_heldPrices; // favourites whose price waits for the platform's leave
    bool m_favoritesShown = false;
    bool m_topCategoriesTried = false;
    bool m_topCategoriesRead = false;
    Clock m_clock;
    QDateTime m_quietUntil;              // invalid: nothing to wait for
    QDateTime m_platformWaitEnds;        // the end the platform named, where it is beyond kLongestWait
    QString m_waitDetail;                // the platform's words of the last flow-control refusal
    int m_backOff = 0;                   // the last back-off from a refusal without a wait, in seconds
    std::optional<ListQuery> m_heldList; // the list that waits its turn
    QStringList m_heldLevels;            // the category levels that wait, by parent id
    QTimer m_waitTicker;
};
