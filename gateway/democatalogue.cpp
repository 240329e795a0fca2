#include "gateway/democatalogue.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>

namespace {

// Top-level categories: name | weight (share of the items) | price range in yuan | words that sell
// the goods | sub-categories separated by ';', each optionally followed by '>' and its leaves.
const char* const kCategoryTable[] = {
    "女装|300|39-399|韩版,修身,显瘦,气质,甜美,欧美,复古,百搭,宽松,淑女|连衣裙>雪纺连衣裙,棉麻连衣裙,"
    "真丝连衣裙,针织连衣裙,吊带连衣裙;T恤>短袖T恤,长袖T恤;衬衫>雪纺衬衫,格子衬衫;针织衫;风衣>短款风衣,"
    "长款风衣;半身裙;休闲裤;毛衣;羽绒服;牛仔裤",
    "男装|120|49-599|商务,休闲,修身,潮流,纯棉,韩版,青年,简约|T恤>短袖T恤,POLO衫;衬衫>长袖衬衫,短袖衬衫;"
    "夹克;西服>西服套装,单西;牛仔裤;休闲裤;毛衫",
    "女鞋|100|59-459|真皮,平底,高跟,坡跟,尖头,圆头,舒适,时尚|单鞋>高跟单鞋,平底单鞋;凉鞋;靴子>短靴,长靴,"
    "雪地靴;帆布鞋;休闲鞋",
    "男鞋|60|79-599|真皮,商务,休闲,透气,防滑,英伦|皮鞋>商务皮鞋,休闲皮鞋;休闲鞋;凉鞋;靴子;帆布鞋",
    "箱包皮具|40|39-899|真皮,时尚,韩版,大容量,简约|女士包袋>单肩包,手提包,斜挎包;男士包袋;旅行箱;钱包;"
    "双肩包",
    "内衣|40|9-199|纯棉,无痕,舒适,性感,加厚|文胸;内裤;睡衣>夏季睡衣,冬季睡衣;保暖内衣;袜子",
    "服饰配件|30|5-159|时尚,韩版,百搭,复古|围巾;帽子;腰带;手套;发饰",
    "运动服|40|49-499|透气,速干,宽松,专业|运动套装;运动T恤;运动裤;运动外套",
    "运动鞋|60|99-899|透气,减震,轻便,防滑,专业|跑步鞋;篮球鞋;板鞋;休闲运动鞋;足球鞋",
    "户外用品|30|29-1299|专业,防水,轻便,加厚|帐篷;冲锋衣;登山鞋;睡袋;户外背包",
    "手机|100|99-4999|正品,行货,大屏,双卡双待,超薄,全新|智能手机>触屏手机,全键盘手机;老人手机;手机配件>"
    "手机壳,手机贴膜,手机电池,手机充电器",
    "数码|80|29-5999|正品,高清,便携,原装,全新|数码相机>卡片相机,单反相机;MP3;MP4;移动硬盘;U盘;耳机;平板电脑",
    "电脑办公|40|29-7999|正品,高速,无线,办公|笔记本电脑;台式机;显示器;键盘鼠标>无线鼠标,机械键盘;打印机;"
    "路由器",
    "家用电器|50|49-6999|节能,静音,正品,家用|电视;空调;冰箱;洗衣机;小家电>电饭煲,电磁炉,豆浆机,电吹风",
    "美妆|80|19-599|补水,保湿,美白,控油,专柜,正品|面部护理>洁面,爽肤水,乳液,面霜,面膜;彩妆>粉底,口红,"
    "眼影,睫毛膏;香水",
    "个人护理|30|9-299|温和,清爽,天然,正品|洗发水;沐浴露;牙膏;剃须刀",
    "珠宝首饰|30|19-1999|925银,水晶,时尚,韩版,纯银|项链;手链;耳环;戒指;吊坠",
    "手表|25|59-3999|正品,石英,机械,防水,情侣|男表;女表;情侣表;儿童手表",
    "眼镜|15|29-899|防辐射,偏光,复古,超轻|太阳镜;眼镜架;隐形眼镜",
    "母婴用品|50|19-1299|婴儿,宝宝,纯棉,安全,正品|奶粉;纸尿裤;奶瓶;婴儿推车;孕妇装>孕妇连衣裙,孕妇裤",
    "童装|60|19-299|儿童,宝宝,纯棉,韩版,可爱|女童>女童连衣裙,女童套装;男童>男童套装,男童T恤;童鞋;婴儿服",
    "玩具|30|9-699|益智,儿童,毛绒,遥控|毛绒玩具;积木;遥控玩具;益智玩具",
    "食品|40|9-199|特产,零食,正宗,新鲜|坚果>核桃,杏仁,开心果;零食>饼干,巧克力,肉干;特产",
    "茶叶|20|19-999|新茶,正宗,特级,明前|绿茶>龙井,碧螺春;红茶;普洱;乌龙茶;花茶",
    "家居|50|19-4999|欧式,简约,田园,实木,创意|家具>沙发,床,餐桌,衣柜;家居饰品;收纳用品;窗帘",
    "床上用品|40|29-999|纯棉,全棉,韩式,田园,加厚|四件套;被子;枕头;凉席;毛毯",
    "厨房用具|25|9-599|不锈钢,不粘,家用,加厚|锅具;刀具;餐具;保鲜盒",
    "家装建材|20|9-2999|环保,防水,正品|灯具;卫浴;五金工具;墙纸",
    "汽车用品|25|9-999|车载,专用,通用,正品|坐垫;脚垫;车载电器>车载充电器,行车记录仪;汽车香水",
    "宠物用品|15|9-399|宠物,狗狗,猫咪,天然|狗粮;猫粮;宠物窝;宠物玩具",
    "图书|25|5-199|正版,畅销,全新|小说;教材教辅;少儿图书;生活图书",
    "乐器|10|29-2999|初学,专业,正品|吉他;电子琴;口琴",
    "鲜花园艺|10|19-399|新鲜,盆栽,绿植|鲜花速递;盆栽;种子",
    "保健品|20|29-699|正品,天然,营养|维生素;蛋白粉;蜂蜜",
};

const char* const kSeasons[] = {"2010夏季新款", "2010春装新款", "秋冬新款", "热卖", "特价", "新品", "爆款"};
const char* const kSuffixes[] = {"包邮", "正品保证", "特价促销", "送运费险", "限时折扣", "皇冠信誉", "假一赔十"};
// words sellers pile into titles, so that many titles run over two lines as on the real platform.
const char* const kDescriptors[] = {"韩版", "修身", "显瘦", "百搭", "纯棉", "加厚", "时尚", "简约",
                                    "气质", "休闲", "大码", "复古", "清新", "经典", "舒适", "优雅"};
const char* const kNickHeads[] = {"丽人", "韩衣", "小熊", "云裳", "杭州", "潮流", "时尚", "美美",  "优品",  "蓝色",
                                  "阳光", "快乐", "天天", "金牌", "星星", "淘乐", "好运", "green", "sunny", "小鱼",
                                  "名品", "百货", "衣恋", "尚品", "佳人", "东方", "依依", "木子",  "lucky", "顺心"};
const char* const kNickTails[] = {"服饰",   "旗舰店", "专营店", "小店", "数码", "之家", "精品屋", "商城",
                                  "工作室", "坊",     "网店",   "特卖", "168",  "888",  "2010"};
const char* const kLocations[] = {"浙江 杭州", "浙江 金华", "浙江 温州", "广东 广州",  "广东 深圳", "广东 东莞",
                                  "上海",      "北京",      "江苏 苏州", "江苏 南京",  "福建 泉州", "福建 厦门",
                                  "山东 青岛", "四川 成都", "湖北 武汉", "河北 石家庄"};
const int kCentsChoices[] = {0, 0, 0, 50, 90, 99, 80};
// The top level carries the marketplace's own top-level category ids, one for each row of
// kCategoryTable in its order, so that a client listing the platform's top-level categories from a list
// of its own finds the demo's items under them. The levels below are numbered from the bases.
const qint64 kTopCids[] = {16,       30,       50006843, 50011740, 50006842, 1625,      50010404, 50011699, 50012029,
                           50013886, 1512,     50008090, 11,       50012100, 50010788,  50002768, 50013864, 50468001,
                           28,       50014812, 50008165, 25,       50002766, 124458005, 21,       50008163, 50016349,
                           27,       26,       29,       33,       50017300, 50007216,  50026800};
static_assert(std::size(kTopCids) == std::size(kCategoryTable));
const qint64 SubCidBase = 50020000;
const qint64 LeafCidBase = 50030000;

class Rng {
public:
    explicit Rng(quint32 seed) : m_gen(seed) {}
    int below(int n) { return static_cast<int>(m_gen() % static_cast<quint32>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, size_t N> const T& pick(const T (&items)[N]) { return items[below(int(N))]; }
    QString pick(const QStringList& items) { return items.at(below(int(items.size()))); }

private:
    std::mt19937 m_gen;
};

struct Seller {
    QString nick;
    QString location;
    int creditLevel;
};

struct Leaf {
    int category; // index into allCategories
    int top;      // index of its top-level seed
};

struct TopSeed {
    QString name;
    int weight;
    int priceLow, priceHigh;
    QStringList words;
    std::vector<int> leaves; // indexes into the leaf list
};

void fold(const QString& text, QString& folded, std::vector<int>* map)
{
    folded.clear();
    if (map)
        map->clear();
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace())
            continue;
        folded += c.toLower();
        if (map)
            map->push_back(i);
    }
}

} // namespace

DemoCatalogue::DemoCatalogue(quint32 seed, int itemCount)
{
    Rng rng(seed);
    std::vector<TopSeed> tops;
    std::vector<Leaf> leaves;
    qint64 nextSub = SubCidBase, nextLeaf = LeafCidBase;

    auto addCategory = [this](qint64 cid, qint64 parent, const QString& name) {
        DemoCategory cat;
        cat.cid = cid;
        cat.parentCid = parent;
        cat.name = name;
        m_categoryIndex.insert(cid, int(m_allCategories.size()));
        m_allCategories.push_back(std::move(cat));
        if (parent != 0)
            m_allCategories[m_categoryIndex.value(parent)].children.push_back(cid);
        return int(m_allCategories.size()) - 1;
    };

    for (const char* row : kCategoryTable) {
        const QStringList fields = QString::fromUtf8(row).split(QLatin1Char('|'));
        TopSeed top;
        top.name = fields.at(0);
        top.weight = fields.at(1).toInt();
        top.priceLow = fields.at(2).section(QLatin1Char('-'), 0, 0).toInt();
        top.priceHigh = fields.at(2).section(QLatin1Char('-'), 1, 1).toInt();
        top.words = fields.at(3).split(QLatin1Char(','));
        const int topIndex = int(tops.size());
        const qint64 topCid = kTopCids[topIndex];
        addCategory(topCid, 0, top.name);
        for (const QString& sub : fields.at(4).split(QLatin1Char(';'))) {
            const QString subName = sub.section(QLatin1Char('>'), 0, 0);
            const qint64 subCid = ++nextSub;
            const int subIndex = addCategory(subCid, topCid, subName);
            if (!sub.contains(QLatin1Char('>'))) {
                top.leaves.push_back(int(leaves.size()));
                leaves.push_back({subIndex, topIndex});
                continue;
            }
            for (const QString& leafName : sub.section(QLatin1Char('>'), 1).split(QLatin1Char(','))) {
                const int leafIndex = addCategory(++nextLeaf, subCid, leafName);
                top.leaves.push_back(int(leaves.size()));
                leaves.push_back({leafIndex, topIndex});
            }
        }
        tops.push_back(std::move(top));
    }
    for (auto& cat : m_allCategories)
        cat.isParent = !cat.children.empty();

    // Sellers keep one credit level and one location across all their items, as real shops do.
    std::vector<Seller> sellers;
    QSet<QString> nicks;
    while (sellers.size() < 600) {
        QString nick = QString::fromUtf8(rng.pick(kNickHeads)) + QString::fromUtf8(rng.pick(kNickTails));
        if (rng.chance(30))
            nick += QString::number(rng.between(1, 99));
        if (nicks.contains(nick))
            continue;
        nicks.insert(nick);
        // Most shops sit in the middle levels; a few are new or golden crowns.
        const int level = std::clamp(rng.between(1, 10) + rng.between(0, 10), 1, 20);
        sellers.push_back({nick, QString::fromUtf8(rng.pick(kLocations)), level});
    }

    int totalWeight = 0;
    for (const auto& top : tops)
        totalWeight += top.weight;

    m_allItems.reserve(size_t(itemCount));
    qint64 numIid = 3000000000LL;
    for (int n = 0; n < itemCount; ++n) {
        int pick = rng.below(totalWeight);
        int topIndex = 0;
        while (pick >= tops[size_t(topIndex)].weight)
            pick -= tops[size_t(topIndex++)].weight;
        const TopSeed& top = tops[size_t(topIndex)];
        const Leaf& leaf = leaves[size_t(top.leaves[size_t(rng.below(int(top.leaves.size())))])];
        const DemoCategory& leafCat = m_allCategories[size_t(leaf.category)];
        const Seller& seller = sellers[size_t(rng.below(int(sellers.size())))];

        DemoItem item;
        numIid += rng.between(1, 7919);
        item.numIid = QString::number(numIid);
        QString title;
        if (rng.chance(50))
            title += QString::fromUtf8(rng.pick(kSeasons)) + QLatin1Char(' ');
        title += rng.pick(top.words);
        if (rng.chance(50))
            title += rng.pick(top.words);
        if (!leafCat.name.contains(top.name) && rng.chance(70))
            title += top.name;
        title += QLatin1Char(' ') + leafCat.name;
        if (rng.chance(40))
            title += QLatin1Char(' ') + QString::fromUtf8(rng.pick(kSuffixes));
        if (rng.chance(60))
            title += QLatin1Char(' ') + QString::fromUtf8(rng.pick(kDescriptors)) +
                     QString::fromUtf8(rng.pick(kDescriptors)) + QLatin1Char(' ') +
                     QString::fromUtf8(rng.pick(kSuffixes));
        item.title = title;
        item.nick = seller.nick;
        item.location = seller.location;
        item.cid = leafCat.cid;
        item.creditLevel = seller.creditLevel;
        // Prices lean to the cheap end of the range, as they do on the marketplace.
        const int span = top.priceHigh - top.priceLow;
        const int yuan = top.priceLow + (rng.below(span + 1) * rng.below(span + 1)) / std::max(span, 1);
        item.priceCents = qint64(yuan) * 100 + rng.pick(kCentsChoices);
        // Most rates lie inside the client's window of 1000..9500; some fall below it.
        item.commissionRate = rng.chance(90) ? rng.between(20, 100) * 50 : rng.between(1, 19) * 50;
        item.commissionNum = rng.chance(85) ? rng.between(5, 40) * rng.between(1, 8) : rng.between(0, 4);
        item.volume = item.commissionNum + rng.below(50) * rng.between(1, 40);
        static const int Sizes[][2] = {{160, 160}, {220, 220}, {310, 310}, {300, 220}, {200, 260}};
        const auto& size = Sizes[rng.below(5)];
        item.picWidth = size[0];
        item.picHeight = size[1];
        fold(item.title, item.titleFolded, &item.foldedToTitle);
        item.openId = openIdOf(item.numIid);
        itemIndex.insert(item.numIid, int(m_allItems.size()));
        m_openIdIndex.insert(item.openId, int(m_allItems.size()));
        m_allItems.push_back(std::move(item));
    }

    // Each category lists its own items and those of its descendants, in catalogue order.
    for (int i = 0; i < int(m_allItems.size()); ++i) {
        qint64 cid = m_allItems[size_t(i)].cid;
        while (cid != 0) {
            DemoCategory& cat = m_allCategories[size_t(m_categoryIndex.value(cid))];
            cat.items.push_back(i);
            cid = cat.parentCid;
        }
        m_allItemIndexes.push_back(i);
    }
}

std::vector<const DemoCategory*> DemoCatalogue::childrenOf(qint64 parentCid) const
{
    std::vector<const DemoCategory*> out;
    if (parentCid == 0) {
        for (const auto& cat : m_allCategories)
            if (cat.parentCid == 0)
                out.push_back(&cat);
        return out;
    }
    if (const DemoCategory* parent = findCategory(parentCid))
        for (qint64 cid : parent->children)
            out.push_back(findCategory(cid));
    return out;
}

const DemoCategory* DemoCatalogue::findCategory(qint64 cid) const
{
    const auto it = m_categoryIndex.constFind(cid);
    return it == m_categoryIndex.constEnd() ? nullptr : &m_allCategories[size_t(*it)];
}

const DemoItem* DemoCatalogue::findItem(const QString& numIid) const
{
    const auto it = itemIndex.constFind(numIid);
    return it == itemIndex.constEnd() ? nullptr : &m_allItems[size_t(*it)];
}

const DemoItem* DemoCatalogue::findItemByOpenId(const QString& openId) const
{
    const auto it = m_openIdIndex.constFind(openId);
    return it == m_openIdIndex.constEnd() ? nullptr : &m_allItems[size_t(*it)];
}

QString DemoCatalogue::openIdOf(const QString& numIid)
{
    // 18 bytes of a keyed digest make 24 characters of URL-safe base64, no padding.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray("tessaly-open-item:" + numIid.toLatin1()), QCryptographicHash::Sha256)
            .left(18);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::vector<const DemoItem*> DemoCatalogue::itemsOfNick(const QString& nick, int limit) const
{
    std::vector<const DemoItem*> out;
    for (const auto& item : m_allItems) {
        if (int(out.size()) >= limit)
            break;
        if (item.nick == nick)
            out.push_back(&item);
    }
    return out;
}

const QStringList& DemoCatalogue::sortNames()
{
    static const QStringList names = {
        QStringLiteral("default"),
        QStringLiteral("price_desc"),
        QStringLiteral("price_asc"),
        QStringLiteral("credit_desc"),
        QStringLiteral("credit_asc"),
        QStringLiteral("commissionRate_desc"),
        QStringLiteral("commissionRate_asc"),
        QStringLiteral("commissionNum_desc"),
        QStringLiteral("commissionNum_asc"),
        QStringLiteral("commissionVolume_desc"),
        QStringLiteral("commissionVolume_asc"),
        QStringLiteral("volume_desc"),
        QStringLiteral("volume_asc"),
    };
    return names;
}

int DemoCatalogue::creditLevel(const QString& name)
{
    static const char* const Kinds[] = {"heart", "diamond", "crown", "goldencrown"};
    if (name.size() < 2 || name.at(0) < QLatin1Char('1') || name.at(0) > QLatin1Char('5'))
        return 0;
    const int count = name.at(0).digitValue();
    const QString kind = name.mid(1);
    for (int k = 0; k < 4; ++k)
        if (kind == QLatin1String(Kinds[k]))
            return k * 5 + count;
    return 0;
}

QString DemoCatalogue::creditName(int level)
{
    static const char* const Kinds[] = {"heart", "diamond", "crown", "goldencrown"};
    if (level < 1 || level > 20)
        return {};
    return QString::number((level - 1) % 5 + 1) + QLatin1String(Kinds[(level - 1) / 5]);
}

QString DemoCatalogue::foldKeyword(const QString& keyword)
{
    QString folded;
    fold(keyword, folded, nullptr);
    return folded;
}

QString DemoCatalogue::highlight(const DemoItem& item, const QString& keyword)
{
    const QString needle = foldKeyword(keyword);
    if (needle.isEmpty())
        return item.title;
    QString out;
    int copied = 0;
    int from = 0;
    while (true) {
        const int at = int(item.titleFolded.indexOf(needle, from));
        if (at < 0)
            break;
        // Map the match back onto the title, blanks inside the match included.
        const int begin = item.foldedToTitle[size_t(at)];
        const int end = item.foldedToTitle[size_t(at + needle.size() - 1)] + 1;
        out += item.title.mid(copied, begin - copied);
        out += QStringLiteral("<span class=H>") + item.title.mid(begin, end - begin) + QStringLiteral("</span>");
        copied = end;
        from = at + int(needle.size());
    }
    out += item.title.mid(copied);
    return out;
}

DemoPage DemoCatalogue::search(const DemoQuery& query) const
{
    const std::vector<int>* base = &m_allItemIndexes;
    static const std::vector<int> none;
    if (query.cid) {
        const DemoCategory* cat = findCategory(*query.cid);
        base = cat ? &cat->items : &none;
    }
    std::vector<int> merged;
    if (!query.cids.empty()) {
        for (qint64 cid : query.cids)
            if (const DemoCategory* cat = findCategory(cid))
                merged.insert(merged.end(), cat->items.begin(), cat->items.end());
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        base = &merged;
    }
    const QString needle = foldKeyword(query.keyword);

    std::vector<const DemoItem*> hits;
    for (int index : *base) {
        const DemoItem& item = m_allItems[size_t(index)];
        if (!needle.isEmpty() && !item.titleFolded.contains(needle))
            continue;
        if ((query.startCredit && item.creditLevel < *query.startCredit) ||
            (query.endCredit && item.creditLevel > *query.endCredit))
            continue;
        if ((query.startPriceCents && item.priceCents < *query.startPriceCents) ||
            (query.endPriceCents && item.priceCents > *query.endPriceCents))
            continue;
        if ((query.startCommissionRate && item.commissionRate < *query.startCommissionRate) ||
            (query.endCommissionRate && item.commissionRate > *query.endCommissionRate))
            continue;
        if ((query.startCommissionNum && item.commissionNum < *query.startCommissionNum) ||
            (query.endCommissionNum && item.commissionNum > *query.endCommissionNum))
            continue;
        if (query.accept && !query.accept(item))
            continue;
        hits.push_back(&item);
    }

    std::function<qint64(const DemoItem*)> key;
    const QString field = query.sort.section(QLatin1Char('_'), 0, 0);
    if (field == QLatin1String("price"))
        key = [](const DemoItem* i) { return i->priceCents; };
    else if (field == QLatin1String("credit"))
        key = [](const DemoItem* i) { return qint64(i->creditLevel); };
    else if (field == QLatin1String("commissionRate"))
        key = [](const DemoItem* i) { return qint64(i->commissionRate); };
    else if (field == QLatin1String("commissionNum"))
        key = [](const DemoItem* i) { return qint64(i->commissionNum); };
    else if (field == QLatin1String("commissionVolume"))
        key = [](const DemoItem* i) { return i->commissionVolumeCents(); };
    else if (field == QLatin1String("volume"))
        key = [](const DemoItem* i) { return qint64(i->volume); };
    else if (field == QLatin1String("finalPrice") && query.finalPriceCents)
        key = [&query](const DemoItem* i) { return query.finalPriceCents(*i); };
    if (key) {
        const bool descending = query.sort.endsWith(QLatin1String("_desc"));
        std::stable_sort(hits.begin(), hits.end(), [&](const DemoItem* a, const DemoItem* b) {
            return descending ? key(a) > key(b) : key(a) < key(b);
        });
    }

    DemoPage page;
    page.totalResults = int(hits.size());
    const qsizetype first = qsizetype(query.pageNo - 1) * query.pageSize;
    for (qsizetype i = first; i < qsizetype(hits.size()) && i < first + query.pageSize; ++i)
        page.items.push_back(hits[size_t(i)]);
    return page;
}
