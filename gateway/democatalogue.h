#pragma once
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One category of the demo catalogue. The top level has parent 0.
struct DemoCategory {
    qint64 cid = 0;
    qint64 parentCid = 0;
    QString name;
    bool isParent = false;
    std::vector<qint64> children;
    std::vector<int> items; // indexes of the items in this category and below, in catalogue order
};

struct DemoItem {
    QString numIid;
    QString openId; // the id today's affiliate search hands out in place of numIid: letters, digits, '-', '_'
    QString title;
    QString nick;
    QString location;
    qint64 cid = 0;
    qint64 priceCents = 0;
    int commissionRate = 0; // hundredths of a percent
    int commissionNum = 0;  // commissions paid in 30 days
    int creditLevel = 1;    // 1 (1heart) .. 20 (5goldencrown)
    int volume = 0;         // sales in 30 days
    int picWidth = 220;
    int picHeight = 220;
    QString titleFolded;            // lower case, blanks removed, for keyword search
    std::vector<int> foldedToTitle; // position in Title of each character of titleFolded

    qint64 commissionCents() const { return (priceCents * commissionRate + 5000) / 10000; }
    qint64 commissionVolumeCents() const { return commissionCents() * commissionNum; }
};

// A query of the item method, already validated.
struct DemoQuery {
    QString keyword; // blanks already removed by the client
    std::optional<qint64> cid;
    std::vector<qint64> cids; // several categories at once; their items are listed once each
    std::optional<int> startCredit, endCredit;
    std::optional<qint64> startPriceCents, endPriceCents;
    std::optional<int> startCommissionRate, endCommissionRate;
    std::optional<int> startCommissionNum, endCommissionNum;
    QString sort; // one of DemoCatalogue::sortNames(), or empty for relevance
    // Today's dialect: a filter of its own over the items, and the price the buyer pays, which the
    // sort "finalPrice" orders by.
    std::function<bool(const DemoItem&)> accept;
    std::function<qint64(const DemoItem&)> finalPriceCents;
    int pageNo = 1;
    int pageSize = 40;
};

struct DemoPage {
    int totalResults = 0;
    std::vector<const DemoItem*> items;
};

// The deterministic demo catalogue: categories three levels deep and items spread over their
// leaves, all generated from one seed so that every run serves the same data.
class DemoCatalogue {
public:
    explicit DemoCatalogue(quint32 seed = 20100501, int itemCount = 15000);

    const std::vector<DemoCategory>& categories() const { return m_allCategories; }
    const std::vector<DemoItem>& items() const { return m_allItems; }
    // Direct children of a category, in catalogue order; parent 0 is the top level. Empty for a leaf
    // or an unknown id.
    std::vector<const DemoCategory*> childrenOf(qint64 parentCid) const;
    const DemoCategory* findCategory(qint64 cid) const;
    const DemoItem* findItem(const QString& numIid) const;
    const DemoItem* findItemByOpenId(const QString& openId) const;
    // The open id of a numeric item id: the same for the same id on every run.
    static QString openIdOf(const QString& numIid);
    std::vector<const DemoItem*> itemsOfNick(const QString& nick, int limit) const;

    DemoPage search(const DemoQuery& query) const;
    // The title with every match of the keyword wrapped in the platform's highlight markup.
    static QString highlight(const DemoItem& item, const QString& keyword);

    static const QStringList& sortNames();
    // "1heart" .. "5goldencrown" to 1 .. 20; 0 for anything else.
    static int creditLevel(const QString& name);
    static QString creditName(int level);
    static QString foldKeyword(const QString& keyword);

private:
    std::vector<DemoCategory> m_allCategories;
    std::vector<DemoItem> m_allItems;
    QHash<qint64, int> m_categoryIndex;
    QHash<QString, int> itemIndex;
    QHash<QString, int> m_openIdIndex;
    std::vector<int> m_allItemIndexes;
};
