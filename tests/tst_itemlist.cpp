#include "store/errors.h"
#include "tests/appfixture.h"
#include "views/itemlist.h"
#include "views/previewwindow.h"

#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

using tessaly::test::AppFixture;
using tessaly::test::solidPicture;

namespace {

const QColor selectedColour(255, 230, 150);
const QColor openColour(0, 160, 0), openHotColour(0, 200, 100), openDownColour(0, 90, 0);
const QColor addColour(160, 0, 160), addHotColour(200, 80, 200), addDownColour(90, 0, 90);
const QColor removeColour(200, 120, 0), removeHotColour(230, 160, 40), removeDownColour(120, 60, 0);
const QColor placeholderColour(128, 128, 128);
const QColor creditColour(255, 0, 255);
const QColor favoriteMarkColour(255, 102, 0);

bool near(QRgb pixel, const QColor& wanted, int tolerance = 24)
{
    return qAbs(qRed(pixel) - wanted.red()) <= tolerance && qAbs(qGreen(pixel) - wanted.green()) <= tolerance &&
           qAbs(qBlue(pixel) - wanted.blue()) <= tolerance;
}

// Thin antialiased strokes seldom cover a pixel fully: tolerance lets their cores count.
int countColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 0)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (near(image.pixel(x, y), colour, tolerance))
                ++n;
    return n;
}

// A list, a preview window and the controller on a real app folder.
struct ListRig {
    AppFixture app;
    std::unique_ptr<QListView> list;
    std::unique_ptr<PreviewWindow> preview;
    std::unique_ptr<ItemList> tree;
    QList<QUrl> opened;

    bool open(bool withDatabase)
    {
        app.addPicture(QStringLiteral("treedown.bmp"), solidPicture(20, 20, selectedColour));
        const std::pair<const char*, QColor> buttons[] = {
            {"2", openColour},   {"2_1", openHotColour},   {"2_2", openDownColour},
            {"3", addColour},    {"3_1", addHotColour},    {"3_2", addDownColour},
            {"4", removeColour}, {"4_1", removeHotColour}, {"4_2", removeDownColour},
        };
        for (const auto& [name, colour] : buttons)
            app.addPicture(QString::fromLatin1(name) + QStringLiteral(".bmp"), solidPicture(60, 22, colour));
        app.addPicture(QStringLiteral("loadimg.jpg"), solidPicture(50, 50, placeholderColour));
        app.addPicture(QStringLiteral("5.gif"), solidPicture(16, 16, creditColour));
        if (withDatabase && !app.createFavoritesDatabase())
            return false;
        if (!app.open())
            return false;
        list = std::make_unique<QListView>();
        list->resize(800, 500);
        preview = std::make_unique<PreviewWindow>(*app.thumbnails, nullptr);
        tree = std::make_unique<ItemList>(list.get(), *app.items, *app.favorites, *app.thumbnails, *app.skin, *preview,
                                          [this](const QUrl& url) { opened << url; });
        list->show();
        return QTest::qWaitForWindowExposed(list.get());
    }

    Item& addItem(const QString& id, const QString& price = QStringLiteral("1"), int credit = 0, int volume = 0)
    {
        auto record = std::make_unique<Item>();
        record->id = id;
        record->title = QStringLiteral("商品") + id;
        record->sellerNick = QStringLiteral("seller");
        record->price = price;
        record->credit = credit;
        record->volume = volume;
        record->clickUrl = QStringLiteral("http://click.example/") + id;
        Item& ref = *record;
        app.items->append(std::move(record));
        tree->addItemNode(id);
        return ref;
    }

    QImage render()
    {
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        QImage image(list->viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        list->viewport()->render(&image);
        return image;
    }

    QStringList ids() const
    {
        QStringList ids;
        for (int row = 0; row < tree->rowCount(); ++row)
            ids << tree->idAtRow(row);
        return ids;
    }

    bool selected(int row) const { return list->selectionModel()->isSelected(tree->model().index(row)); }
};

// Every character is 12 pixels wide except '|', which is one: titles of an exact width are easy to
// write.
int fixedWidth(QChar c)
{
    return c == u'|' ? 1 : 12;
}

} // namespace

class TestItemList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitTitle_data();
    void splitTitle();
    void rowsAreUniform();
    void rowPainting();
    void thumbnailFollowsTheCache();
    void selectedRowShowsTheBackground();
    void hotAndPressedButtons_data();
    void hotAndPressedButtons();
    void titleLines_data();
    void titleLines();
    void zones_data();
    void zones();
    void openOnlyWebAddresses_data();
    void openOnlyWebAddresses();
    void favouriteAddAndDelete();
    void failedDeleteKeepsTheRow();
    void pressesReachTheController();
    void previewWindowFollowsThumbnails();
    void clearAndDelete();
    void wholeListingInOneInsertion();
    void wholePrice_data();
    void wholePrice();
    void sorting_data();
    void sorting();
    void sortsChainAndKeepTheSelection();
    void tooltipTellsCouponAndTmall_data();
    void tooltipTellsCouponAndTmall();
    void rowShowsWhatTodaysSearchTells_data();
    void rowShowsWhatTodaysSearchTells();
    void previewKeepsClearOfTooltips();
    void previewOnlyForTheActiveWindow();
    void keptItemsAreMarked();
};

void TestItemList::rowsAreUniform()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    const QRect first = rig.list->visualRect(rig.tree->model().index(0));
    const QRect second = rig.list->visualRect(rig.tree->model().index(1));
    QCOMPARE(first.top(), 0);
    QCOMPARE(first.height(), 84);
    QCOMPARE(second.top(), 84);
    QCOMPARE(rig.tree->idAt(QPoint(10, 83)), QStringLiteral("1"));
    QCOMPARE(rig.tree->idAt(QPoint(10, 84)), QStringLiteral("2"));
    QCOMPARE(rig.tree->idAt(QPoint(10, 200)), QString());
}

void TestItemList::rowPainting()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    Item& item = rig.addItem(QStringLiteral("100"), QStringLiteral("12.50"), 5, 1234);
    item.sellerNick = QStringLiteral("卖家");
    const QImage image = rig.render();

    // The separator, on the last pixel row, across the whole list.
    for (int x : {0, 300, 700, image.width() - 1})
        QCOMPARE(image.pixelColor(x, 83), QColor(168, 168, 168));
    QVERIFY(image.pixelColor(300, 82) != QColor(168, 168, 168));

    // The price from (349, 5), the volume from (540, 45), the nick right of "掌柜：".
    const QColor price(9, 139, 200), volume(249, 59, 39), nick(255, 20, 20);
    QVERIFY(countColour(image, QRect(349, 5, 80, 25), price) > 10);
    QCOMPARE(countColour(image, QRect(0, 0, 349, 84), price), 0);
    QCOMPARE(countColour(image, QRect(0, 0, 800, 5), price), 0);
    QVERIFY(countColour(image, QRect(540, 45, 60, 30), volume) > 10);
    QCOMPARE(countColour(image, QRect(0, 0, 540, 84), volume), 0);
    QVERIFY(countColour(image, QRect(85, 50, 120, 20), nick, 40) > 5);
    QCOMPARE(countColour(image, QRect(0, 0, 85 + 24, 84), nick, 40), 0);

    // The credit picture at its own size from (349, 47).
    QCOMPARE(image.pixelColor(349, 47), creditColour);
    QCOMPARE(image.pixelColor(364, 62), creditColour);
    QVERIFY(image.pixelColor(348, 47) != creditColour);
    QVERIFY(image.pixelColor(365, 62) != creditColour);

    // The buttons at (600, 31) and (600, 57); a row that is not a favourite shows "3".
    QCOMPARE(image.pixelColor(600, 31), openColour);
    QCOMPARE(image.pixelColor(659, 52), openColour);
    QVERIFY(image.pixelColor(599, 31) != openColour);
    QCOMPARE(image.pixelColor(600, 57), addColour);
    QCOMPARE(image.pixelColor(659, 78), addColour);

    // The stand-by thumbnail, stretched over (1, 1)-(80, 80).
    QVERIFY(near(image.pixel(1, 1), placeholderColour));
    QVERIFY(near(image.pixel(80, 80), placeholderColour));
    QVERIFY(!near(image.pixel(0, 0), placeholderColour));
    QVERIFY(!near(image.pixel(81, 81), placeholderColour));

    // The title: one line at (85, 5) when it fits, else two lines, the second at (85, 25).
    const QColor title(37, 61, 223);
    QVERIFY(countColour(image, QRect(85, 5, 100, 16), title, 40) > 5);
    QCOMPARE(countColour(image, QRect(85, 22, 300, 20), title, 40), 0);
    item.title = QString(40, QChar(0x6587));
    const QImage twoLines = rig.render();
    QVERIFY(countColour(twoLines, QRect(85, 22, 200, 20), title, 40) > 5);
    QCOMPARE(countColour(twoLines, QRect(85 + 192, 0, 40, 22), title, 40), 0);
    QCOMPARE(countColour(twoLines, QRect(0, 0, 85, 84), title, 40), 0);

    // A row whose id has no record: no price, no credit picture, the buttons all the same.
    rig.tree->addItemNode(QStringLiteral("999"));
    const QImage orphan = rig.render();
    QCOMPARE(countColour(orphan, QRect(349, 84 + 5, 80, 25), price), 0);
    QVERIFY(orphan.pixelColor(349, 84 + 47) != creditColour);
    QCOMPARE(orphan.pixelColor(600, 84 + 31), openColour);
    QVERIFY(countColour(orphan, QRect(540, 84 + 45, 30, 30), volume) > 5); // "0"
}

void TestItemList::thumbnailFollowsTheCache()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("7"));
    const auto thumbLoaded = [&rig] {
        return rig.tree->model().data(rig.tree->model().index(0), ItemModel::ThumbnailLoadedRole).toBool();
    };
    QVERIFY(near(rig.render().pixel(40, 40), placeholderColour));
    QVERIFY(!thumbLoaded());

    // The worker's file arrives; the repaint request loads it, stretched to 80 x 80, and the record keeps
    // it at that size.
    const QColor thumb(20, 40, 220);
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("7"), solidPicture(240, 160, thumb)));
    rig.tree->refreshItem(QStringLiteral("7"));
    const QImage image = rig.render();
    QVERIFY(near(image.pixel(1, 1), thumb));
    QVERIFY(near(image.pixel(80, 80), thumb));
    QVERIFY(!near(image.pixel(81, 40), thumb));
    QVERIFY(thumbLoaded());
    QCOMPARE(rig.app.items->itemById(QStringLiteral("7"))->picture.size(), QSize(80, 80));

    // Once loaded, the picture stays with the record: the file is not read again.
    QVERIFY(QFile::remove(rig.app.thumbnails->path(QStringLiteral("7"))));
    QVERIFY(near(rig.render().pixel(40, 40), thumb));

    // Repaint requests for ids that are not listed are dropped.
    rig.tree->refreshItem(QStringLiteral("8"));
}

void TestItemList::selectedRowShowsTheBackground()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    rig.tree->itemMouseDown(Qt::LeftButton, QPoint(250, 84 + 70));
    QVERIFY(rig.selected(1));
    QImage image = rig.render();
    QCOMPARE(image.pixelColor(250, 84 + 70), selectedColour);
    QCOMPARE(image.pixelColor(700, 84 + 10), selectedColour);
    QCOMPARE(image.pixelColor(600, 84 + 31), openColour); // the buttons stay on top
    QVERIFY(image.pixelColor(250, 70) != selectedColour);

    // One selected row at a time.
    rig.tree->itemMouseDown(Qt::RightButton, QPoint(250, 70));
    QVERIFY(rig.selected(0));
    QVERIFY(!rig.selected(1));
    image = rig.render();
    QCOMPARE(image.pixelColor(250, 70), selectedColour);
    QVERIFY(image.pixelColor(250, 84 + 70) != selectedColour);
}

void TestItemList::hotAndPressedButtons_data()
{
    QTest::addColumn<bool>("favourite");
    QTest::addColumn<int>("buttonY");
    QTest::addColumn<QColor>("normal");
    QTest::addColumn<QColor>("hot");
    QTest::addColumn<QColor>("down");
    QTest::newRow("open") << false << 31 << openColour << openHotColour << openDownColour;
    QTest::newRow("add") << false << 57 << addColour << addHotColour << addDownColour;
    QTest::newRow("remove") << true << 57 << removeColour << removeHotColour << removeDownColour;
}

void TestItemList::hotAndPressedButtons()
{
    QFETCH(bool, favourite);
    QFETCH(int, buttonY);
    QFETCH(QColor, normal);
    QFETCH(QColor, hot);
    QFETCH(QColor, down);
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    if (favourite)
        rig.app.favorites->markListed({QStringLiteral("1"), QStringLiteral("2")});
    QCOMPARE(rig.render().pixelColor(600, buttonY), normal);

    // Over the button of row 1: that row alone lights up.
    const QPoint over(630, 84 + buttonY + 10);
    rig.tree->itemMouseMove(over);
    QImage image = rig.render();
    QCOMPARE(image.pixelColor(600, 84 + buttonY), hot);
    QCOMPARE(image.pixelColor(600, buttonY), normal);

    if (favourite) {
        // A press on a favourite's zone takes the row away; the hot row is forgotten with it.
        rig.tree->itemMouseDown(Qt::LeftButton, over);
        QCOMPARE(rig.tree->rowCount(), 1);
        QVERIFY(!rig.tree->hotRow().isValid());
        return;
    }
    // The pressed picture shows at one paint, then the hot one again.
    rig.tree->itemMouseDown(Qt::LeftButton, over);
    QCOMPARE(rig.render().pixelColor(600, 84 + buttonY), down);
    QCOMPARE(rig.render().pixelColor(600, 84 + buttonY), hot);
}

void TestItemList::splitTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // Every character is 10 pixels wide, the limit 45: four characters fit on a line.
    QTest::newRow("fits") << QStringLiteral("abcd") << QStringLiteral("<") << QStringLiteral(">");
    QTest::newRow("splits") << QStringLiteral("abcdef") << QStringLiteral("abcd") << QStringLiteral("ef");
    QTest::newRow("crossing char stays on line 2")
        << QStringLiteral("abcdefghijkl") << QStringLiteral("abcd") << QStringLiteral("efghi");
    QTest::newRow("cut on a blank") << QStringLiteral("abc  def") << QStringLiteral("abc ") << QStringLiteral(" def");
}
void TestItemList::splitTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QString a = QStringLiteral("<"), b = QStringLiteral(">");
    ItemList::splitTitle(title, a, b, 45, [](QChar) { return 10; });
    QCOMPARE(a, first);
    QCOMPARE(b, second);
}

void TestItemList::titleLines_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("lines");
    const QString sixteen(16, QChar(0x4E2D));
    const QString alphabet = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh");
    QTest::newRow("empty") << QString() << QStringList{QString()};
    QTest::newRow("exactly 192 on one line") << sixteen << QStringList{sixteen};
    QTest::newRow("fits, drawn untrimmed") << QStringLiteral(" 中 ") << QStringList{QStringLiteral(" 中 ")};
    QTest::newRow("193 splits") << sixteen + u'|' << QStringList{sixteen, QStringLiteral("|")};
    QTest::newRow("cut after a blank") << QString(15, QChar(0x4E2D)) + QStringLiteral(" 文字文")
                                       << QStringList{QString(15, QChar(0x4E2D)), QStringLiteral("文字文")};
    QTest::newRow("cut before a blank") << sixteen + QStringLiteral("  文字")
                                        << QStringList{sixteen, QStringLiteral("文字")};
    // The second line keeps the character that takes it past 192 pixels and drops the rest.
    QTest::newRow("longer than two lines") << alphabet << QStringList{alphabet.left(16), alphabet.mid(16, 17)};
}

void TestItemList::titleLines()
{
    QFETCH(QString, title);
    QFETCH(QStringList, lines);
    QCOMPARE(ItemList::titleLines(title, fixedWidth), lines);
}

void TestItemList::zones_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QString>("zone"); // open, favourite or select
    const struct {
        int x, y;
        const char* zone;
    } cases[] = {
        {600, 40, "select"},    {601, 40, "open"},        {659, 40, "open"},           {660, 40, "select"},
        {630, 31, "select"},    {630, 32, "open"},        {630, 52, "open"},           {630, 53, "select"},
        {630, 57, "select"},    {630, 58, "favourite"},   {630, 78, "favourite"},      {630, 79, "select"},
        {600, 60, "select"},    {601, 60, "favourite"},   {659, 60, "favourite"},      {660, 60, "select"},
        {601, 84 + 32, "open"}, {601, 84 + 31, "select"}, {659, 84 + 78, "favourite"},
    };
    for (const auto& c : cases)
        QTest::addRow("%s at %d,%d", c.zone, c.x, c.y) << QPoint(c.x, c.y) << QString::fromLatin1(c.zone);
}

void TestItemList::zones()
{
    QFETCH(QPoint, pos);
    QFETCH(QString, zone);
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    const int row = pos.y() / 84;
    const QString id = rig.tree->idAtRow(row);

    rig.tree->itemMouseDown(Qt::LeftButton, pos);
    QCOMPARE(rig.tree->isOpenDown(), zone == u"open");
    QCOMPARE(rig.tree->isFavoriteDown(), zone == u"favourite");
    QCOMPARE(rig.opened,
             zone == u"open" ? QList<QUrl>{QUrl(QStringLiteral("http://click.example/") + id)} : QList<QUrl>{});
    QCOMPARE(rig.app.countFavoriteRows(id), zone == u"favourite" ? 1 : 0);
    QCOMPARE(rig.selected(row), zone == u"select");
    QCOMPARE(rig.tree->rowCount(), 2);

    // A hover over the same point lights exactly the same zone.
    rig.tree->itemMouseMove(pos);
    QCOMPARE(rig.tree->isOpenHot(), zone == u"open");
    QCOMPARE(rig.tree->isFavoriteHot(), zone == u"favourite");
}

void TestItemList::openOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("click");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << QStringLiteral("http://s.click.example/t?e=1") << true;
    QTest::newRow("https") << QStringLiteral("https://s.click.example/t?e=1") << true;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTP://s.click.example/") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("no scheme") << QStringLiteral("s.click.example/t") << false;
}

void TestItemList::openOnlyWebAddresses()
{
    QFETCH(QString, click);
    QFETCH(bool, opened);
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1")).clickUrl = click;
    rig.tree->itemMouseDown(Qt::LeftButton, QPoint(630, 40));
    QCOMPARE(rig.opened.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(rig.opened.first().toString().toLower(), click.toLower());
}

void TestItemList::favouriteAddAndDelete()
{
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2")).title = QStringLiteral("it's");
    rig.addItem(QStringLiteral("3"));

    // Not a favourite: added to the table, the row stays.
    rig.tree->itemMouseDown(Qt::LeftButton, QPoint(630, 84 + 60));
    QCOMPARE(rig.app.countFavoriteRows(QStringLiteral("2")), 1);
    QCOMPARE(rig.app.messages, QStringList{QStringLiteral("提示|收藏商品成功！")});
    QCOMPARE(rig.ids(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));

    // In the favourites view: the table row, the list row and the record go; the rows below move up.
    rig.app.favorites->markListed({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    rig.tree->itemMouseDown(Qt::LeftButton, QPoint(630, 84 + 60));
    QCOMPARE(rig.app.countFavoriteRows(QStringLiteral("2")), 0);
    QCOMPARE(rig.ids(), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    QVERIFY(!rig.app.items->itemById(QStringLiteral("2")));
    QVERIFY(!rig.app.favorites->isListed(QStringLiteral("2")));
    QCOMPARE(rig.tree->idAt(QPoint(10, 84 + 10)), QStringLiteral("3"));
}

void TestItemList::failedDeleteKeepsTheRow()
{
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.app.favorites->markListed({QStringLiteral("1")});
    QVERIFY2(rig.app.execOnDatabase(QStringLiteral("DROP TABLE info")), qPrintable(rig.app.error));

    rig.tree->itemMouseMove(QPoint(630, 60));
    rig.render(); // the hover's own repaint comes first
    QSignalSpy errors(rig.tree.get(), &ItemList::errorOccurred);
    rig.tree->itemMouseDown(Qt::LeftButton, QPoint(630, 60)); // no exception leaves the press
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.first().at(0).toString().contains(QStringLiteral("info")),
             qPrintable(errors.first().at(0).toString()));
    QCOMPARE(rig.tree->rowCount(), 1);
    QVERIFY(rig.app.items->itemById(QStringLiteral("1")));
    QVERIFY(rig.app.favorites->isListed(QStringLiteral("1")));
    // Still a favourite on screen: the pressed picture is the remove button's.
    QCOMPARE(rig.render().pixelColor(600, 57), removeDownColour);
}

void TestItemList::pressesReachTheController()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    QSignalSpy pressed(rig.tree.get(), &ItemList::mousePressed);
    QWidget* viewport = rig.list->viewport();

    // A right press on the open zone opens the address and still reaches the main window's menu;
    // the list does not select the row on its own.
    QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(630, 40));
    QCOMPARE(rig.opened.size(), 1);
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(pressed.at(0).at(0).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(pressed.at(0).at(1).toPoint(), QPoint(630, 40));
    QVERIFY(!rig.selected(0));

    // The second press of a double-click is a press too, but the button acted on the first.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(630, 40));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(630, 40));
    QCOMPARE(rig.opened.size(), 1);
    QCOMPARE(pressed.size(), 2);
    QVERIFY(!rig.selected(0));
    // Outside the buttons it selects, as any press there does.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(300, 40));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(300, 40));
    QVERIFY(rig.selected(0));
    QCOMPARE(pressed.size(), 3);

    QTest::mouseClick(viewport, Qt::MiddleButton, {}, QPoint(300, 84 + 40));
    QVERIFY(rig.selected(1));
    QCOMPARE(pressed.size(), 4);
}

void TestItemList::previewWindowFollowsThumbnails()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    rig.addItem(QStringLiteral("x3")); // not a cache key
    const QColor first(200, 30, 30), second(30, 30, 200);
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, first)));
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("2"), solidPicture(30, 30, second)));
    QWidget* viewport = rig.list->viewport();
    // Right of the thumbnails, as the window places it: the preview never lies under the pointer.
    const int left = viewport->mapToGlobal(QPoint(83, 0)).x();
    rig.tree->setPreviewLeft(left);
    PreviewWindow& preview = *rig.preview;
    const auto cursorY = [viewport](QPoint p) { return viewport->mapToGlobal(p).y(); };

    QVERIFY(!preview.isVisible());
    QTest::mouseMove(viewport, QPoint(40, 20));
    QTRY_VERIFY(preview.isVisible());
    QCOMPARE(preview.pos(), QPoint(left, cursorY(QPoint(40, 20)) - 221));
    QVERIFY(near(preview.picture().pixel(0, 0), first));

    // Within the same thumbnail the window stays where it was placed.
    QTest::mouseMove(viewport, QPoint(60, 70));
    QTRY_COMPARE(rig.tree->hotRow().row(), 0);
    QCOMPARE(preview.pos(), QPoint(left, cursorY(QPoint(40, 20)) - 221));

    // The next row's thumbnail: placed at the new cursor height, showing that row's picture.
    QTest::mouseMove(viewport, QPoint(40, 84 + 50));
    QTRY_COMPARE(rig.tree->hotRow().row(), 1);
    QCOMPARE(preview.pos(), QPoint(left, cursorY(QPoint(40, 84 + 50)) - 221));
    QVERIFY(near(preview.picture().pixel(0, 0), second));

    // Outside a thumbnail it hides; below the last row nothing changes.
    QTest::mouseMove(viewport, QPoint(300, 84 + 50));
    QTRY_VERIFY(!preview.isVisible());
    QTest::mouseMove(viewport, QPoint(40, 2 * 84 + 30));
    QTRY_COMPARE(rig.tree->hotRow().row(), 2);
    QVERIFY(preview.isVisible());
    QVERIFY(near(preview.picture().pixel(0, 0), second)); // "x3" names no file
    QTest::mouseMove(viewport, QPoint(40, 400));
    QTest::qWait(20);
    QVERIFY(preview.isVisible());
    QCOMPARE(rig.tree->hotRow().row(), 2);

    // Back to the row previewed last: not placed again.
    const QPoint placed = preview.pos();
    QTest::mouseMove(viewport, QPoint(10, 2 * 84 + 70));
    QTest::qWait(20);
    QCOMPARE(preview.pos(), placed);
}

void TestItemList::clearAndDelete()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.tree->clearItems(); // an empty list clears quietly
    QCOMPARE(rig.tree->rowCount(), 0);

    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    rig.addItem(QStringLiteral("1"));
    rig.tree->itemMouseMove(QPoint(40, 84 + 40));
    QCOMPARE(rig.tree->hotRow().row(), 1);

    // Only the first row with the id goes; a deleted hot or previewed row is forgotten.
    rig.tree->deleteItemNode(QStringLiteral("1"));
    QCOMPARE(rig.ids(), (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
    QCOMPARE(rig.tree->hotRow().row(), 0);
    rig.tree->deleteItemNode(QStringLiteral("2"));
    QVERIFY(!rig.tree->hotRow().isValid());
    QVERIFY(!rig.tree->previewRow().isValid());
    rig.tree->deleteItemNode(QStringLiteral("nothing"));
    QCOMPARE(rig.ids(), QStringList{QStringLiteral("1")});

    rig.tree->itemMouseMove(QPoint(40, 40));
    QVERIFY(rig.tree->hotRow().isValid());
    rig.tree->clearItems();
    QCOMPARE(rig.tree->rowCount(), 0);
    QCOMPARE(rig.app.items->size(), size_t(0));
    QVERIFY(!rig.tree->hotRow().isValid());
    QVERIFY(!rig.tree->previewRow().isValid());
}

void TestItemList::wholeListingInOneInsertion()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("3"));
    QSignalSpy inserted(&rig.tree->model(), &QAbstractItemModel::rowsInserted);
    rig.tree->addItemNodes({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1")});
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);
    QCOMPARE(rig.ids(),
             (QStringList{QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1")}));
    QCOMPARE(rig.tree->model().rowOf(QStringLiteral("1")), 1); // the first row with the id
    rig.tree->addItemNodes({});
    QCOMPARE(inserted.count(), 1);
}

void TestItemList::wholePrice_data()
{
    QTest::addColumn<QString>("price");
    QTest::addColumn<int>("whole");
    QTest::newRow("12.40") << QStringLiteral("12.40") << 12;
    QTest::newRow("12.49") << QStringLiteral("12.49") << 12;
    QTest::newRow("12.50 rounds up") << QStringLiteral("12.50") << 13;
    QTest::newRow("2.5 away from zero") << QStringLiteral("2.5") << 3;
    QTest::newRow("-2.5 away from zero") << QStringLiteral("-2.5") << -3;
    QTest::newRow("-0.4") << QStringLiteral("-0.4") << 0;
    QTest::newRow("largest") << QStringLiteral("2147483647") << 2147483647;
    QTest::newRow("too large") << QStringLiteral("2147483648") << 0;
    QTest::newRow("far too large") << QStringLiteral("1e300") << 0;
    QTest::newRow("not a number") << QStringLiteral("abc") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("nan") << QStringLiteral("nan") << 0;
    QTest::newRow("comma") << QStringLiteral("1,5") << 0;
}

void TestItemList::wholePrice()
{
    QFETCH(QString, price);
    QFETCH(int, whole);
    QCOMPARE(ItemList::wholePrice(price), whole);
}

void TestItemList::sorting_data()
{
    // Rows as "id:credit:price:volume"; the result as ids.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("order");
    const QStringList credits{"a:3:0:0", "b:5:0:0", "c:3:0:0", "d:5:0:0", "e:1:0:0"};
    QTest::newRow("credit, high to low") << credits << 0 << false << QStringList{"b", "d", "a", "c", "e"};
    QTest::newRow("credit, low to high") << credits << 0 << true << QStringList{"e", "a", "c", "b", "d"};
    const QStringList prices{"p1:0:13:0", "p2:0:12.49:0", "p3:0:12.50:0", "p4:0:12.40:0", "p5:0:99:0"};
    QTest::newRow("price, low to high") << prices << 1 << true << QStringList{"p2", "p4", "p1", "p3", "p5"};
    QTest::newRow("price, high to low") << prices << 1 << false << QStringList{"p5", "p1", "p3", "p2", "p4"};
    const QStringList odd{"n1:0:abc:0", "n2:0:7:0", "n3:0::0", "n4:0:-3.5:0", "n5:0:1e12:0", "n6:0:0:0"};
    QTest::newRow("prices that are no numbers") << odd << 1 << true << QStringList{"n4", "n1", "n3", "n5", "n6", "n2"};
    const QStringList volumes{"v1:0:0:10", "v2:0:0:-5", "v3:0:0:10", "v4:0:0:2147483647"};
    QTest::newRow("volume, high to low") << volumes << 2 << false << QStringList{"v4", "v1", "v3", "v2"};
    QTest::newRow("volume, low to high") << volumes << 2 << true << QStringList{"v2", "v1", "v3", "v4"};
    QTest::newRow("other column keeps the order") << volumes << 7 << false << QStringList{"v1", "v2", "v3", "v4"};
    QTest::newRow("one row") << QStringList{"s:1:1:1"} << 0 << false << QStringList{"s"};
    QTest::newRow("no rows") << QStringList{} << 0 << true << QStringList{};
}

void TestItemList::sorting()
{
    QFETCH(QStringList, rows);
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(QStringList, order);
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    for (const QString& row : rows) {
        const QStringList f = row.split(u':');
        rig.addItem(f[0], f[2], f[1].toInt(), f[3].toInt());
    }
    rig.tree->sortItemsBy(static_cast<quint8>(column), ascending);
    QCOMPARE(rig.tree->sortColumn(), column);
    QCOMPARE(rig.ids(), order);
    for (int i = 0; i + 1 < rig.tree->rowCount(); ++i) {
        const qint32 c = rig.tree->compareItems(i, i + 1);
        QVERIFY(ascending ? c <= 0 : c >= 0);
    }
}

void TestItemList::sortsChainAndKeepTheSelection()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("a"), QStringLiteral("10"), 0, 5);
    rig.addItem(QStringLiteral("b"), QStringLiteral("30"), 0, 1);
    rig.addItem(QStringLiteral("c"), QStringLiteral("20"), 0, 5);
    rig.addItem(QStringLiteral("d"), QStringLiteral("40"), 0, 1);
    rig.tree->itemMouseDown(Qt::LeftButton, QPoint(300, 2 * 84 + 10)); // selects "c"
    // The first press of the price button puts the dearest first; the volume button then puts the
    // lowest volume first, keeping the price order among equal volumes.
    rig.tree->sortItemsBy(1, false);
    QCOMPARE(rig.ids(), (QStringList{"d", "b", "c", "a"}));
    rig.tree->sortItemsBy(2, true);
    QCOMPARE(rig.ids(), (QStringList{"d", "b", "c", "a"}));
    rig.tree->sortItemsBy(2, false);
    QCOMPARE(rig.ids(), (QStringList{"c", "a", "d", "b"}));
    QVERIFY(rig.selected(0)); // the selection went with "c"
    QCOMPARE(rig.tree->idAt(QPoint(300, 10)), QStringLiteral("c"));
}

QTEST_MAIN(TestItemList)
void TestItemList::tooltipTellsCouponAndTmall_data()
{
    QTest::addColumn<QString>("coupon"); // "%1" stands for the address of a 300 x 300 picture file
    QTest::addColumn<bool>("tmall");
    QTest::newRow("coupon of a Tmall shop") << QStringLiteral("满299元减20元") << true;
    // Markup in the coupon shows as the characters it is made of: no picture is loaded, whatever its
    // size or place, and no styled text appears.
    QTest::newRow("huge picture") << QStringLiteral("<img width=3000 height=3000>") << false;
    QTest::newRow("picture file") << QStringLiteral("<img src=\"%1\">") << false;
    QTest::newRow("styled text") << QStringLiteral("<b style=\"font-size:200px\">返现100元</b>") << false;
    QTest::newRow("entity and break") << QStringLiteral("a &amp; b<br>c\nd") << false;
}

// Today's affiliate search tells of a coupon and a Tmall shop, which the row has no column for: the
// mouse resting on the row shows them, as the plain text the platform sent; on a row without either,
// no tooltip shows.
void TestItemList::tooltipTellsCouponAndTmall()
{
    QFETCH(QString, coupon);
    QFETCH(bool, tmall);
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString pictureFile = files.filePath(QStringLiteral("big.png"));
    QVERIFY(solidPicture(300, 300, Qt::red).save(pictureFile));
    if (coupon.contains(QStringLiteral("%1")))
        coupon = coupon.arg(QUrl::fromLocalFile(pictureFile).toString());

    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    Item& item = rig.addItem(QStringLiteral("Ab-3_x9"));
    item.couponInfo = coupon;
    item.tmall = tmall;
    rig.addItem(QStringLiteral("Qx7"));
    rig.render();
    QWidget* viewport = rig.list->viewport();
    const QRect first = rig.list->visualRect(rig.tree->model().index(0));
    const QRect second = rig.list->visualRect(rig.tree->model().index(1));

    // From the row without a tooltip, so that the move onto the first row is a move wherever the pointer was.
    QTest::mouseMove(viewport, second.center() + QPoint(1, 1));
    QTest::mouseMove(viewport, first.center());
    QTRY_VERIFY(QToolTip::isVisible());
    // What the tooltip's label lays out, read back as text: a picture would read as U+FFFC.
    QLabel* label = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == u"qtooltip_label" && w->isVisible())
            label = qobject_cast<QLabel*>(w);
    QVERIFY(label);
    QTextDocument laidOut;
    if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()))
        laidOut.setPlainText(label->text());
    else
        laidOut.setHtml(label->text());
    const QString expected = (tmall ? QStringLiteral("天猫\n") : QString()) + QStringLiteral("优惠券：") + coupon;
    QCOMPARE(laidOut.toPlainText(), expected);
    QVERIFY2(label->sizeHint().width() < 1000 && label->sizeHint().height() < 100,
             qPrintable(QStringLiteral("%1 x %2").arg(label->sizeHint().width()).arg(label->sizeHint().height())));

    QTest::mouseMove(viewport, second.center());
    QTRY_VERIFY(!QToolTip::isVisible());
}

// Today's affiliate search tells a price before promotions, a Tmall shop and a coupon, but no
// seller's credit: the price before promotions shows struck through beside the price paid when they
// differ, and the credit column shows the Tmall mark and the coupon where no credit picture is.
void TestItemList::rowShowsWhatTodaysSearchTells_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("tmall");
    QTest::addColumn<QString>("coupon");
    QTest::addColumn<QString>("couponAmount");
    QTest::addColumn<int>("credit");
    QTest::addColumn<bool>("struck"); // the price before promotions shows
    QTest::addColumn<bool>("marks");  // the credit column shows marks
    QTest::newRow("a cheaper price") << "88.00" << false << ""
                                     << "" << 0 << true << false;
    QTest::newRow("the same price") << "69.00" << false << ""
                                    << "" << 0 << false << false;
    QTest::newRow("no price before promotions") << "" << false << ""
                                                << "" << 0 << false << false;
    QTest::newRow("a Tmall shop") << "69.00" << true << ""
                                  << "" << 0 << false << true;
    QTest::newRow("a coupon and its amount") << "88.00" << false << "满69减19"
                                             << "19" << 0 << true << true;
    QTest::newRow("a coupon without an amount") << "69.00" << false << "商品券"
                                                << "" << 0 << false << true;
    QTest::newRow("a credit picture") << "69.00" << true << "满69减19"
                                      << "19" << 5 << false << false;
}

void TestItemList::rowShowsWhatTodaysSearchTells()
{
    QFETCH(QString, before);
    QFETCH(bool, tmall);
    QFETCH(QString, coupon);
    QFETCH(QString, couponAmount);
    QFETCH(int, credit);
    QFETCH(bool, struck);
    QFETCH(bool, marks);
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    Item& item = rig.addItem(QStringLiteral("Qx7a-Hk9J"), QStringLiteral("69.00"), credit);
    item.priceBeforePromotions = before;
    item.tmall = tmall;
    item.couponInfo = coupon;
    item.couponAmount = couponAmount;
    const QImage image = rig.render();

    const QRect priceArea(349, 0, 111, 40), creditArea(349, 45, 111, 30);
    const QColor grey(128, 128, 128), mark(255, 68, 0);
    QCOMPARE(countColour(image, priceArea, grey) > 10, struck);
    QCOMPARE(countColour(image, creditArea, mark, 40) > 10, marks);
    QCOMPARE(countColour(image, creditArea, creditColour) > 0, credit != 0);
}

// The row's tooltip never opens over the preview window: while the preview shows, the pointer resting
// on the thumbnail brings no tooltip, and one already open goes when the preview comes up.
void TestItemList::previewKeepsClearOfTooltips()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1")).couponInfo = QStringLiteral("满100元减5元");
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, Qt::blue)));
    rig.render();
    QWidget* viewport = rig.list->viewport();
    rig.tree->setPreviewLeft(viewport->mapToGlobal(QPoint(83, 0)).x());

    QTest::mouseMove(viewport, QPoint(40, 40));
    QTRY_VERIFY(rig.preview->isVisible());
    QTest::qWait(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay) + 500);
    QVERIFY(!QToolTip::isVisible());

    // Over the row's text the tooltip comes; onto the thumbnail, it goes as the preview comes up.
    QTest::mouseMove(viewport, QPoint(300, 40));
    QTRY_VERIFY(!rig.preview->isVisible());
    QTRY_VERIFY(QToolTip::isVisible());
    QTest::mouseMove(viewport, QPoint(40, 40));
    QTRY_VERIFY(rig.preview->isVisible());
    QTRY_VERIFY(!QToolTip::isVisible());
}

// The preview is a window above all others: pointing at a thumbnail of a window that is not the
// active one brings nothing up over the program in front.
void TestItemList::previewOnlyForTheActiveWindow()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, Qt::blue)));
    rig.render();
    QWidget* viewport = rig.list->viewport();

    QWidget front;
    front.setGeometry(900, 0, 200, 200);
    front.show();
    front.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&front));
    QVERIFY(!rig.list->isActiveWindow());
    // Over both thumbnails, one after the other, so that each move is a move wherever the pointer was.
    QTest::mouseMove(viewport, QPoint(40, 84 + 40));
    QTRY_COMPARE(rig.tree->hotRow().row(), 1);
    QTest::mouseMove(viewport, QPoint(40, 40));
    QTRY_COMPARE(rig.tree->hotRow().row(), 0);
    QVERIFY(!rig.preview->isVisible());

    rig.list->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.list.get()));
    QTest::mouseMove(viewport, QPoint(40, 84 + 40));
    QTRY_VERIFY(rig.preview->isVisible());
}

// A kept item is marked in its row, in any list, and in what its row tells assistive technology; a
// second 收藏 of it stores nothing and says that it is kept already.
void TestItemList::keptItemsAreMarked()
{
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    // Kept in an earlier run.
    QVERIFY2(rig.app.execOnDatabase(QStringLiteral("INSERT INTO info (fid, fTitle) VALUES ('3', '商品3')")),
             qPrintable(rig.app.error));
    for (const char* id : {"1", "2", "3"})
        rig.addItem(QString::fromLatin1(id));
    const QRect markArea(600, 0, 80, 30);
    const auto marked = [&rig, &markArea](const QImage& image, int row) {
        return countColour(image, markArea.translated(0, 84 * row), favoriteMarkColour, 40) > 5;
    };
    const auto description = [&rig](int row) {
        return rig.tree->model().index(row).data(Qt::AccessibleDescriptionRole).toString();
    };
    QImage image = rig.render();
    QVERIFY(!marked(image, 0));
    QVERIFY(!marked(image, 1));
    QVERIFY(marked(image, 2));
    QVERIFY(!description(1).contains(QStringLiteral("已收藏")));
    QVERIFY(description(2).contains(QStringLiteral("已收藏")));

    QWidget* viewport = rig.list->viewport();
    const QPoint addZone(630, 84 + 68);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, addZone);
    QCOMPARE(rig.app.messages, QStringList{QStringLiteral("提示|收藏商品成功！")});
    image = rig.render();
    QVERIFY(marked(image, 1));
    QVERIFY(!marked(image, 0));
    QVERIFY(description(1).contains(QStringLiteral("已收藏")));

    // Again on the same row, and on the row kept in the earlier run: nothing stored, each time said.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, addZone);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(630, 2 * 84 + 68));
    const QString already = QStringLiteral("提示|该商品已在收藏夹中");
    QCOMPARE(rig.app.messages, (QStringList{QStringLiteral("提示|收藏商品成功！"), already, already}));
    QCOMPARE(rig.app.countFavoriteRows(QStringLiteral("2")), 1);
    QCOMPARE(rig.app.countFavoriteRows(QStringLiteral("3")), 1);
}

#include "tst_itemlist.moc"
