#pragma once
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// One category of the demo catalogue. The top level has parent 0.
struct DemoCategory {
    qint64 Cid = 0;
    qint64 ParentCid = 0;
    QString Name;
    bool IsParent = false;
    std::vector<qint64> Children;
    std::vector<int> Items; // indexes of the items in this category and below, in catalogue order
};

struct DemoItem {
    QString NumIid;
    QString Title;
    QString Nick;
    QString Location;
    qint64 Cid = 0;
    qint64 priceCents = 0;
    int commissionRate = 0; // hundredths of a percent
    int commissionNum = 0;  // commissions paid in 30 days
    int creditLevel = 1;    // 1 (1heart) .. 20 (5goldencrown)
    int Volume = 0;         // sales in 30 days
    int picWidth = 220;
    int picHeight = 220;
    QString titleFolded;            // lower case, blanks removed, for keyword search
    std::vector<int> foldedToTitle; // position in Title of each character of titleFolded

    qint64 commissionCents() const { return (priceCents * commissionRate + 5000) / 10000; }
    qint64 commissionVolumeCents() const { return commissionCents() * commissionNum; }
};

// A query of the item method, already validated.
struct DemoQuery {
    QString Keyword; // blanks already removed by the client
    std::optional<qint64> Cid;
    std::optional<int> startCredit, endCredit;
    std::optional<qint64> startPriceCents, endPriceCents;
    std::optional<int> startCommissionRate, endCommissionRate;
    std::optional<int> startCommissionNum, endCommissionNum;
    QString Sort; // one of DemoCatalogue::sortNames(), or empty for relevance
    int pageNo = 1;
    int pageSize = 40;
};

struct DemoPage {
    int totalResults = 0;
    std::vector<const DemoItem*> Items;
};

// The deterministic demo catalogue: categories three levels deep and items spread over their
// leaves, all generated from one seed so that every run serves the same data.
class DemoCatalogue {
public:
    explicit DemoCatalogue(quint32 seed = 20100501, int itemCount = 15000);

    const std::vector<DemoCategory>& Categories() const { return AllCategories; }
    const std::vector<DemoItem>& Items() const { return AllItems; }
    // Direct children of a category, in catalogue order; parent 0 is the top level. Empty for a leaf
    // or an unknown id.
    std::vector<const DemoCategory*> childrenOf(qint64 parentCid) const;
    const DemoCategory* findCategory(qint64 cid) const;
    const DemoItem* findItem(const QString& numIid) const;
    std::vector<const DemoItem*> itemsOfNick(const QString& nick, int limit) const;

    DemoPage Search(const DemoQuery& query) const;
    // The title with every match of the keyword wrapped in the platform's highlight markup.
    static QString Highlight(const DemoItem& item, const QString& keyword);

    static const QStringList& sortNames();
    // "1heart" .. "5goldencrown" to 1 .. 20; 0 for anything else.
    static int creditLevel(const QString& name);
    static QString creditName(int level);
    static QString foldKeyword(const QString& keyword);

private:
    std::vector<DemoCategory> AllCategories;
    std::vector<DemoItem> AllItems;
    QHash<qint64, int> CategoryIndex;
    QHash<QString, int> itemIndex;
    std::vector<int> AllItemIndexes;
};
