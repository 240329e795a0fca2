#include "store/fallbackcategories.h"

#include "store/text.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

namespace {

// Two hundred lines of category are a few kilobytes; a file this size is something else.
constexpr qint64 kMaxFileBytes = 256 * 1024;
// The platform's ids fit a 64-bit integer.
constexpr int kMaxCidDigits = 19;

// The marketplace's top-level back-end categories, as the platform's category query lists them
// under parent 0.
struct KnownCategory {
    const char* cid;
    const char* name;
};
const KnownCategory kTopLevelCategories[] = {
    {"16", "女装/女士精品"},
    {"30", "男装"},
    {"50006843", "女鞋"},
    {"50011740", "流行男鞋"},
    {"50006842", "箱包皮具/热销女包/男包"},
    {"1625", "女士内衣/男士内衣/家居服"},
    {"50010404", "服饰配件/皮带/帽子/围巾"},
    {"50011699", "运动服/休闲服装"},
    {"50012029", "运动鞋new"},
    {"50013886", "户外/登山/野营/旅行用品"},
    {"50010728", "运动/瑜伽/健身/球迷用品"},
    {"1512", "手机"},
    {"50008090", "3C数码配件"},
    {"14", "数码相机/单反相机/摄像机"},
    {"1101", "笔记本电脑"},
    {"11", "电脑硬件/显示器/电脑周边"},
    {"50022703", "大家电"},
    {"50012100", "生活电器"},
    {"50012082", "厨房电器"},
    {"50010788", "彩妆/香水/美妆工具"},
    {"1801", "美容护肤/美体/精油"},
    {"50002768", "个人护理/保健/按摩器材"},
    {"50013864", "饰品/流行首饰/时尚饰品新"},
    {"50468001", "手表"},
    {"28", "ZIPPO/瑞士军刀/眼镜"},
    {"50014812", "尿片/洗护/喂哺/推车床"},
    {"50008165", "童装/婴儿装/亲子装"},
    {"25", "玩具/童车/益智/积木/模型"},
    {"50002766", "零食/坚果/特产"},
    {"124458005", "茶"},
    {"21", "居家日用"},
    {"50008163", "床上用品"},
    {"50016349", "厨房/烹饪用具"},
    {"27", "家装主材"},
    {"26", "汽车/用品/配件/改装"},
    {"29", "宠物/宠物食品及用品"},
    {"33", "书籍/杂志/报纸"},
    {"50017300", "乐器/吉他/钢琴/配件"},
    {"50007216", "鲜花速递/花卉仿真/绿植园艺"},
    {"50026800", "保健食品/膳食营养补充食品"},
};

bool isCid(QStringView text)
{
    if (text.isEmpty() || text.size() > kMaxCidDigits)
        return false;
    bool nonZero = false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        nonZero = nonZero || c != u'0';
    }
    return nonZero;
}

// Why a line is not a category; empty when it is one (then cid and name are set).
QString readLine(const QString& line, QString& cid, QString& name)
{
    qsizetype end = 0;
    while (end < line.size() && line[end] != u'\t' && line[end] != u' ')
        ++end;
    cid = line.left(end);
    name = trimBlanks(line.mid(end));
    if (!isCid(cid))
        return QStringLiteral("\"%1\" is no category id").arg(cid.left(kMaxCidDigits + 1));
    if (name.isEmpty())
        return QStringLiteral("category %1 has no name").arg(cid);
    if (name.size() > kMaxFallbackCategoryNameLength)
        return QStringLiteral("the name of category %1 is longer than %2 characters")
            .arg(cid)
            .arg(kMaxFallbackCategoryNameLength);
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("the name of category %1 holds a control character").arg(cid);
    return {};
}

} // namespace

QList<Category> readFallbackCategories(const QString& path, QString* error)
{
    QList<Category> categories;
    QStringList problems;
    const auto finish = [&] {
        if (error) {
            error->clear();
            if (!problems.isEmpty())
                *error = path + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
        }
        return categories;
    };
    QFile file(path);
    if (!file.exists())
        return finish();
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("cannot be read: %1").arg(file.errorString());
        return finish();
    }
    if (file.size() > kMaxFileBytes) {
        problems
            << QStringLiteral("is larger than %1 KiB, too large for a list of categories").arg(kMaxFileBytes / 1024);
        return finish();
    }
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFileBytes) {
        problems << QStringLiteral("cannot be read: %1").arg(file.errorString());
        return finish();
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    QSet<QString> seen;
    int skipped = 0;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString line = trimBlanks(decoder(lines[i]));
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto skip = [&](const QString& why) {
            // The first few are named; the rest are counted.
            if (++skipped <= 3)
                problems << QStringLiteral("line %1 skipped: %2").arg(i + 1).arg(why);
        };
        if (decoder.hasError()) {
            skip(QStringLiteral("not UTF-8 text"));
            continue;
        }
        QString cid, name;
        if (const QString why = readLine(line, cid, name); !why.isEmpty()) {
            skip(why);
            continue;
        }
        if (seen.contains(cid)) {
            skip(QStringLiteral("category %1 is listed before").arg(cid));
            continue;
        }
        if (categories.size() == kMaxFallbackCategories) {
            problems << QStringLiteral("only the first %1 categories are listed").arg(kMaxFallbackCategories);
            break;
        }
        seen.insert(cid);
        Category category;
        category.cid = cid;
        category.parentCid = QStringLiteral("0");
        category.name = name;
        category.isParent = QStringLiteral("false");
        categories.append(category);
    }
    if (skipped > 3)
        problems << QStringLiteral("%1 more lines skipped").arg(skipped - 3);
    return finish();
}

QByteArray defaultFallbackCategoriesText()
{
    QByteArray text = "# The top-level categories the category tree lists when the platform refuses this account\n"
                      "# its category query. One category a line: its id, a tab or blanks, its name. Lines that\n"
                      "# begin with # are ignored; so are blank lines. Edit freely: this file is not written again.\n";
    for (const KnownCategory& c : kTopLevelCategories)
        text += QByteArray(c.cid) + '\t' + QByteArray(c.name) + '\n';
    return text;
}
