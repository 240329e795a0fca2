#pragma once
#include "api/itemquery.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class DocumentLoader;
class Favorites;
class ItemStore;
class Settings;
class ThumbnailCache;

// What the user asked the platform for, and the lists that answer it: the keyword or category, the
// page, and the address of the last list (the way back from the favourites). It holds no widgets;
// whoever shows the lists follows its signals.
class QueryController : public QObject {
    Q_OBJECT
public:
    // What it is handed stays owned by the caller and outlives the controller. The keyword starts as
    // the home keyword, with no query mode chosen yet.
    QueryController(const Settings& settings, ItemStore& items, Favorites& favorites, ThumbnailCache& thumbnails,
                    DocumentLoader& loader, QObject* parent = nullptr);

    QString keyword() const { return m_keyword; }
    QString categoryId() const { return m_cid; }
    // Empty until the first search or category list: paging then goes on with the home keyword.
    std::optional<QueryMode> mode() const { return m_mode; }
    int currentPage() const { return m_page; }
    QByteArray lastListUrl() const { return m_lastListUrl; }

    // The list shown at start: the home keyword's first page, a keyword list that pages like any
    // other, and the top-level categories.
    void firstListing();
    // An empty text does nothing; blanks around the keyword go.
    void search(const QString& text);
    void previousPage();
    void nextPage();
    void choosePage(int page);
    // The home keyword's first page, as a new keyword list: the searched keyword and the page are
    // forgotten. Top-level categories that could not be read are asked for again.
    void listHome();
    void listCategory(const QString& cid);
    // Throws TessalyError when the favourites cannot be read; the rows read so far stay listed.
    void openFavorites();
    void backFromFavorites();
    // What is on screen once more: the last list's address asked again, or the favourites re-read;
    // top-level categories that could not be read are asked for again.
    void reloadPage();
    QByteArray listPage(int page); // builds, records as lastListUrl and loads the page's address
    void loadItems(const QByteArray& url);
    // Reads one level of the tree. A level that was not read whole is not counted as read: the next
    // call for it asks again (categoryLevelStarted lets the tree drop what a failed try left).
    void loadCategories(const QString& parentCid);
    // Whether the top level has been read whole.
    bool topCategoriesRead() const { return m_topCategoriesRead; }
    void showFavorites();
    // Empties the list before a new one: rows, the favourites' ids, the note.
    void clearList();

Q_SIGNALS:
    // The list was emptied for a new one; it comes in the platform's order (or the table's).
    void listCleared();
    // Rows for these ids go into the list, in one insertion.
    void rowsAdded(const QStringList& ids);
    // Why the item list is empty; an empty text when there is nothing to say.
    void noteChanged(const QString& text);
    // Why the category tree is empty; an empty text once it has been read.
    void categoryNoteChanged(const QString& text);
    // A level is about to be read: what an earlier try left under that parent goes.
    void categoryLevelStarted(int parentCid);
    void categoryRead(const Category& record, int parentCid);
    // A category level has been read: whole, or not (no answer, a refusal, a broken answer).
    void categoriesDone(int parentCid, bool whole);
    // The page now listed, 1 to 99.
    void pageChanged(int page);
    // The keyword the user searched for is forgotten: the search box empties.
    void searchCleared();
    // Whether the empty list's note offers to list the same page again.
    void retryOffered(bool offered);
    // Paging makes sense for a search or category list, not for the favourites.
    void pagingEnabledChanged(bool enabled);
    void favoritesShownChanged(bool shown);
    // A short notice for the user ("第一页", "最后一页").
    void message(const QString& text);

private:
    void readTopCategoriesAgainIfFailed();

    const Settings& m_settings;
    ItemStore& m_items;
    Favorites& m_favorites;
    ThumbnailCache& m_thumbnails;
    DocumentLoader& m_loader;
    QString m_keyword;
    QString m_cid;
    std::optional<QueryMode> m_mode;
    int m_page = 1;
    QByteArray m_lastListUrl;
    QByteArray m_shownListUrl; // the address of the rows on screen; empty while the favourites show
    bool m_favoritesShown = false;
    bool m_topCategoriesTried = false;
    bool m_topCategoriesRead = false;
};
