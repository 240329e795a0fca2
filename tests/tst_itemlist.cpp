#include "store/errors.h"
#include "store/itemactions.h"
#include "tests/appfixture.h"
#include "views/itemdelegate.h"
#include "views/itemview.h"
#include "views/previewwindow.h"

#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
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

// The item view on the item model of a real app folder, with a preview window, and the actions the
// main window wires to it.
struct ListRig {
    AppFixture app;
    std::unique_ptr<PreviewWindow> preview;
    std::unique_ptr<ItemView> list;
    std::unique_ptr<ItemActions> actions;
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
        preview = std::make_unique<PreviewWindow>(*app.thumbnails, nullptr);
        list = std::make_unique<ItemView>(*app.skin, *preview);
        list->resize(800, 500);
        list->setModel(app.items.get());
        actions = std::make_unique<ItemActions>(*app.items, *app.favorites, TrustedHosts::unrestricted(),
                                                [this](const QUrl& url) { opened << url; });
        connectItemActions(*list, *actions);
        list->show();
        return QTest::qWaitForWindowExposed(list.get());
    }

    static Item record(const QString& id, const QString& price = QStringLiteral("1"), int credit = 0, int volume = 0)
    {
        Item record;
        record.id = id;
        record.title = QStringLiteral("商品") + id;
        record.sellerNick = QStringLiteral("seller");
        record.price = price;
        record.credit = credit;
        record.volume = volume;
        record.clickUrl = QStringLiteral("http://click.example/") + id;
        return record;
    }

    void add(const Item& item) { app.items->append({item}); }
    void addItem(const QString& id, const QString& price = QStringLiteral("1"), int credit = 0, int volume = 0)
    {
        add(record(id, price, credit, volume));
    }

    // What the viewport shows after the events waiting (a layout, a repaint) have been handled.
    QImage render()
    {
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        return renderNow();
    }
    // The next paint, before any waiting repaint takes it.
    QImage renderNow()
    {
        QImage image(list->viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        list->viewport()->render(&image);
        return image;
    }

    QWidget* viewport() const { return list->viewport(); }
    void click(QPoint pos, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseClick(viewport(), button, {}, pos); }
    // The pointer to pos, from somewhere else in the list, so that the move is one wherever it was.
    void pointAt(QPoint pos)
    {
        QTest::mouseMove(viewport(), pos + QPoint(pos.x() > 400 ? -300 : 300, 0));
        QTest::mouseMove(viewport(), pos);
    }

    QString idAt(QPoint pos) const { return list->indexAt(pos).data(ItemModel::IdRole).toString(); }
    QStringList ids() const
    {
        QStringList ids;
        for (int row = 0; row < app.items->rowCount(); ++row)
            ids << app.items->item(row).id;
        return ids;
    }

    bool selected(int row) const { return list->selectionModel()->isSelected(app.items->index(row)); }
};

// A picture of one colour with a band of another along its right and bottom edges, a tenth of its
// width and height deep: only a picture shown whole shows both bands.
QImage banded(QSize size, const QColor& body, const QColor& band)
{
    QImage image = solidPicture(size.width(), size.height(), band);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, size.width() * 9 / 10, size.height() * 9 / 10), body);
    return image;
}

// Whether the picture drawn in area of image is whole (both bands at its far edges), and nothing of
// it lies outside area on its left and top.
QString drawnWhole(const QImage& image, const QRect& area, const QColor& body, const QColor& band)
{
    const auto at = [&image](QPoint p) { return image.pixelColor(p).name(); };
    const QPoint centre(area.x() + area.width() * 2 / 5, area.y() + area.height() * 2 / 5);
    if (!near(image.pixel(centre), body))
        return QStringLiteral("centre %1").arg(at(centre));
    const QPoint right(area.right() - 1, centre.y()), bottom(centre.x(), area.bottom() - 1);
    if (!near(image.pixel(right), band, 60))
        return QStringLiteral("right edge %1").arg(at(right));
    if (!near(image.pixel(bottom), band, 60))
        return QStringLiteral("bottom edge %1").arg(at(bottom));
    for (const QPoint outside : {QPoint(area.x() - 3, centre.y()), QPoint(centre.x(), area.y() - 3),
                                 QPoint(area.right() + 3, centre.y()), QPoint(centre.x(), area.bottom() + 3)}) {
        const QRgb pixel = image.pixel(outside);
        if (near(pixel, body, 60) || near(pixel, band, 60))
            return QStringLiteral("picture at (%1, %2) outside its place").arg(outside.x()).arg(outside.y());
    }
    return {};
}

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
    void pressesReportWhatWasAsked();
    void rowKeys_data();
    void rowKeys();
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
    void picturesKeepTheirShape_data();
    void picturesKeepTheirShape();
    void previewOnlyOfAPictureThatIsThere_data();
    void previewOnlyOfAPictureThatIsThere();
    void previewStaysOnThePointersScreen_data();
    void previewStaysOnThePointersScreen();
    void previewReadsAPictureOnce();
    void doubleClickOpensTheRow_data();
    void doubleClickOpensTheRow();
    void creditColumnSaysWhatItShows_data();
    void creditColumnSaysWhatItShows();
};

void TestItemList::rowsAreUniform()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    const QRect first = rig.list->visualRect(rig.app.items->index(0));
    const QRect second = rig.list->visualRect(rig.app.items->index(1));
    QCOMPARE(first.top(), 0);
    QCOMPARE(first.height(), 84);
    QCOMPARE(second.top(), 84);
    QCOMPARE(rig.idAt(QPoint(10, 83)), QStringLiteral("1"));
    QCOMPARE(rig.idAt(QPoint(10, 84)), QStringLiteral("2"));
    QCOMPARE(rig.idAt(QPoint(10, 200)), QString());
}

void TestItemList::rowPainting()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    Item item = ListRig::record(QStringLiteral("100"), QStringLiteral("12.50"), 5, 1234);
    item.sellerNick = QStringLiteral("卖家");
    rig.add(item);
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
    rig.app.items->clear();
    rig.add(item);
    const QImage twoLines = rig.render();
    QVERIFY(countColour(twoLines, QRect(85, 22, 200, 20), title, 40) > 5);
    QCOMPARE(countColour(twoLines, QRect(85 + 192, 0, 40, 22), title, 40), 0);
    QCOMPARE(countColour(twoLines, QRect(0, 0, 85, 84), title, 40), 0);

    // A record that tells nothing but its id: no price, no credit picture, the buttons all the same.
    Item bare;
    bare.id = QStringLiteral("999");
    rig.add(bare);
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
    rig.addItem(QStringLiteral("8"));
    const auto state = [&rig](int row) {
        return rig.app.items->index(row).data(ItemModel::ThumbnailStateRole).toInt();
    };
    QVERIFY(near(rig.render().pixel(40, 40), placeholderColour));
    QCOMPARE(state(0), int(ItemModel::ThumbnailWaiting));

    // The picture is handed to the row, fitted in 80 x 80 with its shape kept, and drawn centred
    // without any file in the cache.
    const QColor thumb(20, 40, 220);
    QVERIFY(!rig.app.thumbnails->contains(QStringLiteral("7")));
    rig.app.items->setThumbnail(QStringLiteral("7"), solidPicture(240, 160, thumb));
    QImage image = rig.render();
    QVERIFY(near(image.pixel(1, 14), thumb));
    QVERIFY(near(image.pixel(80, 66), thumb));
    QVERIFY(!near(image.pixel(40, 12), thumb));
    QVERIFY(!near(image.pixel(40, 68), thumb));
    QVERIFY(!near(image.pixel(81, 40), thumb));
    QCOMPARE(state(0), int(ItemModel::ThumbnailReady));
    QCOMPARE(rig.app.items->index(0).data(Qt::DecorationRole).value<QImage>().size(), QSize(80, 53));

    // A picture that could not be fetched: the failed mark, until a picture comes after all.
    const QColor failedBackground(255, 236, 236);
    rig.app.items->setThumbnailFailed(QStringLiteral("8"));
    image = rig.render();
    QCOMPARE(image.pixelColor(4, 84 + 4), failedBackground);
    QVERIFY(near(image.pixel(40, 40), thumb)); // a failure does not undo a picture
    rig.app.items->setThumbnailFailed(QStringLiteral("7"));
    QCOMPARE(state(0), int(ItemModel::ThumbnailReady));
    rig.app.items->setThumbnail(QStringLiteral("8"), solidPicture(80, 80, thumb));
    QVERIFY(near(rig.render().pixel(40, 84 + 40), thumb));

    // Pictures for ids that are not listed are dropped.
    rig.app.items->setThumbnail(QStringLiteral("9"), solidPicture(80, 80, thumb));
    QCOMPARE(rig.app.items->rowCount(), 2);
}

void TestItemList::selectedRowShowsTheBackground()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    rig.click(QPoint(250, 84 + 70));
    QVERIFY(rig.selected(1));
    QImage image = rig.render();
    QCOMPARE(image.pixelColor(250, 84 + 70), selectedColour);
    QCOMPARE(image.pixelColor(700, 84 + 10), selectedColour);
    QCOMPARE(image.pixelColor(600, 84 + 31), openColour); // the buttons stay on top
    QVERIFY(image.pixelColor(250, 70) != selectedColour);

    // One selected row at a time.
    rig.click(QPoint(250, 70), Qt::RightButton);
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
    rig.pointAt(over);
    QTRY_COMPARE(rig.list->hotRow().row(), 1);
    QImage image = rig.render();
    QCOMPARE(image.pixelColor(600, 84 + buttonY), hot);
    QCOMPARE(image.pixelColor(600, buttonY), normal);

    if (favourite) {
        // A press on a favourite's zone takes the row away; the hot row is forgotten with it.
        rig.click(over);
        QCOMPARE(rig.app.items->rowCount(), 1);
        QVERIFY(!rig.list->hotRow().isValid());
        return;
    }
    // The pressed picture shows at one paint, then the hot one again.
    rig.click(over);
    QCOMPARE(rig.renderNow().pixelColor(600, 84 + buttonY), down);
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
    ItemDelegate::splitTitle(title, a, b, 45, [](QChar) { return 10; });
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
    QCOMPARE(ItemDelegate::titleLines(title, fixedWidth), lines);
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
    const QString id = rig.app.items->item(row).id;
    QSignalSpy opens(rig.list.get(), &ItemView::openRequested);
    QSignalSpy adds(rig.list.get(), &ItemView::addFavoriteRequested);
    QSignalSpy removes(rig.list.get(), &ItemView::removeFavoriteRequested);

    QTest::mousePress(rig.viewport(), Qt::LeftButton, {}, pos);
    QCOMPARE(rig.list->isOpenDown(), zone == u"open");
    QCOMPARE(rig.list->isFavoriteDown(), zone == u"favourite");
    QTest::mouseRelease(rig.viewport(), Qt::LeftButton, {}, pos);
    QCOMPARE(opens.count(), zone == u"open" ? 1 : 0);
    QCOMPARE(adds.count(), zone == u"favourite" ? 1 : 0);
    QCOMPARE(removes.count(), 0);
    if (!opens.isEmpty())
        QCOMPARE(opens.first().at(0).toString(), id);
    QCOMPARE(rig.opened,
             zone == u"open" ? QList<QUrl>{QUrl(QStringLiteral("http://click.example/") + id)} : QList<QUrl>{});
    QCOMPARE(rig.app.countFavoriteRows(id), zone == u"favourite" ? 1 : 0);
    QCOMPARE(rig.selected(row), zone == u"select");
    QCOMPARE(rig.app.items->rowCount(), 2);

    // A hover over the same point lights exactly the same zone.
    rig.pointAt(pos);
    QTRY_COMPARE(rig.list->hotRow().row(), row);
    QCOMPARE(rig.list->isOpenHot(), zone == u"open");
    QCOMPARE(rig.list->isFavoriteHot(), zone == u"favourite");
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
    Item item = ListRig::record(QStringLiteral("1"));
    item.clickUrl = click;
    rig.add(item);
    rig.click(QPoint(630, 40));
    QCOMPARE(rig.opened.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(rig.opened.first().toString().toLower(), click.toLower());
}

void TestItemList::favouriteAddAndDelete()
{
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    Item quoted = ListRig::record(QStringLiteral("2"));
    quoted.title = QStringLiteral("it's");
    rig.add(quoted);
    rig.addItem(QStringLiteral("3"));

    // Not a favourite: added to the table, the row stays.
    rig.click(QPoint(630, 84 + 60));
    QCOMPARE(rig.app.countFavoriteRows(QStringLiteral("2")), 1);
    QCOMPARE(rig.app.messages, QStringList{QStringLiteral("提示|收藏商品成功！")});
    QCOMPARE(rig.ids(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));

    // In the favourites view: the table row and the list row go; the rows below move up.
    rig.app.favorites->markListed({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    QSignalSpy removes(rig.list.get(), &ItemView::removeFavoriteRequested);
    rig.click(QPoint(630, 84 + 60));
    QCOMPARE(removes.count(), 1);
    QCOMPARE(rig.app.countFavoriteRows(QStringLiteral("2")), 0);
    QCOMPARE(rig.ids(), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    QVERIFY(!rig.app.items->itemById(QStringLiteral("2")));
    QVERIFY(!rig.app.favorites->isListed(QStringLiteral("2")));
    QCOMPARE(rig.idAt(QPoint(10, 84 + 10)), QStringLiteral("3"));
}

void TestItemList::failedDeleteKeepsTheRow()
{
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.app.favorites->markListed({QStringLiteral("1")});
    QVERIFY2(rig.app.execOnDatabase(QStringLiteral("DROP TABLE info")), qPrintable(rig.app.error));

    rig.pointAt(QPoint(630, 60));
    QTRY_VERIFY(rig.list->isFavoriteHot());
    rig.render(); // the hover's own repaint comes first
    QSignalSpy errors(rig.actions.get(), &ItemActions::errorOccurred);
    QTest::mousePress(rig.viewport(), Qt::LeftButton, {}, QPoint(630, 60)); // no exception leaves the press
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.first().at(0).toString().contains(QStringLiteral("info")),
             qPrintable(errors.first().at(0).toString()));
    QCOMPARE(rig.app.items->rowCount(), 1);
    QVERIFY(rig.app.items->itemById(QStringLiteral("1")));
    QVERIFY(rig.app.favorites->isListed(QStringLiteral("1")));
    // Still a favourite on screen: the pressed picture is the remove button's.
    QCOMPARE(rig.renderNow().pixelColor(600, 57), removeDownColour);
    QTest::mouseRelease(rig.viewport(), Qt::LeftButton, {}, QPoint(630, 60));
}

void TestItemList::pressesReportWhatWasAsked()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    QSignalSpy menus(rig.list.get(), &ItemView::contextMenuRequested);
    QSignalSpy opens(rig.list.get(), &ItemView::openRequested);
    QWidget* viewport = rig.viewport();

    // A right press on the open zone opens the address and still asks for the row's menu; the list
    // does not select the row on its own.
    rig.click(QPoint(630, 40), Qt::RightButton);
    QCOMPARE(rig.opened.size(), 1);
    QCOMPARE(menus.size(), 1);
    QCOMPARE(menus.at(0).at(0).toModelIndex(), rig.app.items->index(0));
    QCOMPARE(menus.at(0).at(1).toPoint(), viewport->mapToGlobal(QPoint(630, 40)));
    QVERIFY(!rig.selected(0));

    // The second press of a double-click is a press too, but the button acted on the first.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(630, 40));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(630, 40));
    QCOMPARE(opens.size(), 1);
    QCOMPARE(rig.opened.size(), 1);
    QVERIFY(!rig.selected(0));
    // Outside the buttons it selects, as any press there does, and asks for nothing.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(300, 40));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(300, 40));
    QVERIFY(rig.selected(0));
    QCOMPARE(opens.size(), 1);

    rig.click(QPoint(300, 84 + 40), Qt::MiddleButton);
    QVERIFY(rig.selected(1));
    // Below the last row: no row, no menu, nothing asked.
    rig.click(QPoint(630, 3 * 84 + 40), Qt::RightButton);
    QCOMPARE(menus.size(), 1);
    QCOMPARE(opens.size(), 1);
    QVERIFY(rig.selected(1));
}

// Enter, Ctrl+D and Delete ask for the selected row what its buttons ask for; with no row chosen
// they ask nothing. After a removal the row that moved up has the focus, unselected.
void TestItemList::rowKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("listed"); // the rows are listed from the favourites
    QTest::addColumn<QString>("asked");
    const int none = Qt::NoModifier;
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << false << "open";
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << "open";
    QTest::newRow("Ctrl+D") << int(Qt::Key_D) << int(Qt::ControlModifier) << false << "add";
    QTest::newRow("Ctrl+D on a favourite") << int(Qt::Key_D) << int(Qt::ControlModifier) << true << "add";
    QTest::newRow("Delete on a favourite") << int(Qt::Key_Delete) << none << true << "remove";
    QTest::newRow("Delete in a list") << int(Qt::Key_Delete) << none << false << "";
}

void TestItemList::rowKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, listed);
    QFETCH(QString, asked);
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    for (const char* id : {"1", "2", "3"})
        rig.addItem(QString::fromLatin1(id));
    if (listed)
        rig.app.favorites->markListed({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    rig.list->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.list.get()));
    QSignalSpy opens(rig.list.get(), &ItemView::openRequested);
    QSignalSpy adds(rig.list.get(), &ItemView::addFavoriteRequested);
    QSignalSpy removes(rig.list.get(), &ItemView::removeFavoriteRequested);
    const auto asks = [&] { return QList<qsizetype>{opens.count(), adds.count(), removes.count()}; };
    const auto type = [&] {
        QTest::keyClick(rig.list->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    };

    rig.list->setFocus();
    type();
    QCOMPARE(asks(), (QList<qsizetype>{0, 0, 0}));

    rig.click(QPoint(300, 84 + 40));
    QVERIFY(rig.list->hasFocus());
    type();
    const QList<qsizetype> expected{asked == u"open", asked == u"add", asked == u"remove"};
    QCOMPARE(asks(), expected);
    for (const QSignalSpy* spy : {&opens, &adds, &removes})
        if (!spy->isEmpty())
            QCOMPARE(spy->first().at(0).toString(), QStringLiteral("2"));
    if (asked != u"remove")
        return;
    QCOMPARE(rig.ids(), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    QCOMPARE(rig.list->currentIndex().row(), 1);
    QVERIFY(!rig.selected(1));
    // The row that moved up was not chosen: the key again removes nothing.
    type();
    QCOMPARE(asks(), expected);
    QCOMPARE(rig.app.items->rowCount(), 2);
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
    QWidget* viewport = rig.viewport();
    // Low enough on the screen that the preview over the first row stays on it.
    rig.list->move(0, 250);
    QTRY_COMPARE(rig.list->y(), 250);
    // Right of the thumbnails, as the window places it: the preview never lies under the pointer.
    const int left = viewport->mapToGlobal(QPoint(83, 0)).x();
    rig.list->setPreviewLeft(left);
    PreviewWindow& preview = *rig.preview;
    const auto cursorY = [viewport](QPoint p) { return viewport->mapToGlobal(p).y(); };

    QVERIFY(!preview.isVisible());
    QTest::mouseMove(viewport, QPoint(40, 20));
    QTRY_VERIFY(preview.isVisible());
    QCOMPARE(preview.pos(), QPoint(left, cursorY(QPoint(40, 20)) - 221));
    QVERIFY(near(preview.picture().pixel(0, 0), first));

    // Within the same thumbnail the window stays where it was placed.
    QTest::mouseMove(viewport, QPoint(60, 70));
    QTRY_COMPARE(rig.list->hotRow().row(), 0);
    QCOMPARE(preview.pos(), QPoint(left, cursorY(QPoint(40, 20)) - 221));

    // The next row's thumbnail: placed at the new cursor height, showing that row's picture.
    QTest::mouseMove(viewport, QPoint(40, 84 + 50));
    QTRY_COMPARE(rig.list->hotRow().row(), 1);
    QCOMPARE(preview.pos(), QPoint(left, cursorY(QPoint(40, 84 + 50)) - 221));
    QVERIFY(near(preview.picture().pixel(0, 0), second));

    // Outside a thumbnail it hides; below the last row nothing changes.
    QTest::mouseMove(viewport, QPoint(300, 84 + 50));
    QTRY_VERIFY(!preview.isVisible());
    QTest::mouseMove(viewport, QPoint(40, 84 + 30));
    QTRY_VERIFY(preview.isVisible());
    QTest::mouseMove(viewport, QPoint(40, 400));
    QTest::qWait(20);
    QVERIFY(preview.isVisible());
    QCOMPARE(rig.list->hotRow().row(), 1);
    // "x3" names no file: no preview of it.
    QTest::mouseMove(viewport, QPoint(40, 2 * 84 + 30));
    QTRY_COMPARE(rig.list->hotRow().row(), 2);
    QTRY_VERIFY(!preview.isVisible());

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
    rig.app.items->clear(); // an empty list clears quietly
    QCOMPARE(rig.app.items->rowCount(), 0);

    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    rig.addItem(QStringLiteral("1"));
    rig.pointAt(QPoint(40, 84 + 40));
    QTRY_COMPARE(rig.list->hotRow().row(), 1);

    // Only the first row with the id goes; a removed hot or previewed row is forgotten.
    QVERIFY(rig.app.items->remove(QStringLiteral("1")));
    QCOMPARE(rig.ids(), (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
    QCOMPARE(rig.list->hotRow().row(), 0);
    QVERIFY(rig.app.items->remove(QStringLiteral("2")));
    QVERIFY(!rig.list->hotRow().isValid());
    QVERIFY(!rig.list->previewRow().isValid());
    QVERIFY(!rig.app.items->remove(QStringLiteral("nothing")));
    QCOMPARE(rig.ids(), QStringList{QStringLiteral("1")});

    // A new list starts at its first row, with no hot row.
    for (int i = 0; i < 20; ++i)
        rig.addItem(QString::number(100 + i));
    rig.render();
    rig.list->verticalScrollBar()->setValue(rig.list->verticalScrollBar()->maximum());
    rig.pointAt(QPoint(40, 40));
    QTRY_VERIFY(rig.list->hotRow().isValid());
    rig.app.items->clear();
    QCOMPARE(rig.app.items->rowCount(), 0);
    QVERIFY(!rig.list->hotRow().isValid());
    QVERIFY(!rig.list->previewRow().isValid());
    rig.addItem(QStringLiteral("1"));
    rig.render();
    QCOMPARE(rig.list->verticalScrollBar()->value(), 0);
}

void TestItemList::wholeListingInOneInsertion()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("3"));
    QSignalSpy inserted(rig.app.items.get(), &QAbstractItemModel::rowsInserted);
    rig.app.items->append({ListRig::record(QStringLiteral("1")), ListRig::record(QStringLiteral("2")),
                           ListRig::record(QStringLiteral("1"))});
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);
    QCOMPARE(rig.ids(),
             (QStringList{QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1")}));
    QCOMPARE(rig.app.items->rowOf(QStringLiteral("1")), 1); // the first row with the id
    rig.app.items->append({});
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
    QCOMPARE(ItemModel::wholePrice(price), whole);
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
    rig.app.items->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    QCOMPARE(rig.app.items->sortColumn(), column);
    QCOMPARE(rig.ids(), order);
    // The arrival order comes back whatever the sort did.
    rig.app.items->sort(-1);
    QStringList arrived;
    for (const QString& row : rows)
        arrived << row.section(u':', 0, 0);
    QCOMPARE(rig.ids(), arrived);
}

void TestItemList::sortsChainAndKeepTheSelection()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("a"), QStringLiteral("10"), 0, 5);
    rig.addItem(QStringLiteral("b"), QStringLiteral("30"), 0, 1);
    rig.addItem(QStringLiteral("c"), QStringLiteral("20"), 0, 5);
    rig.addItem(QStringLiteral("d"), QStringLiteral("40"), 0, 1);
    rig.click(QPoint(300, 2 * 84 + 10)); // selects "c"
    rig.pointAt(QPoint(40, 2 * 84 + 40));
    QTRY_COMPARE(rig.list->hotRow().row(), 2);
    // The first press of the price button puts the dearest first; the volume button then puts the
    // lowest volume first, keeping the price order among equal volumes.
    ItemModel& items = *rig.app.items;
    items.sort(1, Qt::DescendingOrder);
    QCOMPARE(rig.ids(), (QStringList{"d", "b", "c", "a"}));
    items.sort(2, Qt::AscendingOrder);
    QCOMPARE(rig.ids(), (QStringList{"d", "b", "c", "a"}));
    items.sort(2, Qt::DescendingOrder);
    QCOMPARE(rig.ids(), (QStringList{"c", "a", "d", "b"}));
    QVERIFY(rig.selected(0));              // the selection went with "c"
    QCOMPARE(rig.list->hotRow().row(), 0); // and so did the hot row
    QCOMPARE(rig.idAt(QPoint(300, 10)), QStringLiteral("c"));
    // The platform's order again.
    items.sort(-1);
    QCOMPARE(rig.ids(), (QStringList{"a", "b", "c", "d"}));
    QVERIFY(rig.selected(2));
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
// only the list's own tip may show.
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
    Item item = ListRig::record(QStringLiteral("Ab-3_x9"));
    item.couponInfo = coupon;
    item.tmall = tmall;
    rig.add(item);
    rig.addItem(QStringLiteral("Qx7"));
    rig.render();
    QWidget* viewport = rig.viewport();
    const QRect first = rig.list->visualRect(rig.app.items->index(0));
    const QRect second = rig.list->visualRect(rig.app.items->index(1));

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

    // Over a row without either, the coupon goes; what shows, if anything, is the list's own tip.
    QTest::mouseMove(viewport, second.center());
    QTRY_VERIFY(!QToolTip::isVisible() || QToolTip::text() == rig.list->toolTip());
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
    Item item = ListRig::record(QStringLiteral("Qx7a-Hk9J"), QStringLiteral("69.00"), credit);
    item.priceBeforePromotions = before;
    item.tmall = tmall;
    item.couponInfo = coupon;
    item.couponAmount = couponAmount;
    rig.add(item);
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
    Item item = ListRig::record(QStringLiteral("1"));
    item.couponInfo = QStringLiteral("满100元减5元");
    rig.add(item);
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, Qt::blue)));
    rig.render();
    QWidget* viewport = rig.viewport();
    rig.list->setPreviewLeft(viewport->mapToGlobal(QPoint(83, 0)).x());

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
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("2"), solidPicture(30, 30, Qt::red)));
    rig.render();
    QWidget* viewport = rig.viewport();

    QWidget front;
    front.setGeometry(900, 0, 200, 200);
    front.show();
    front.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&front));
    QVERIFY(!rig.list->isActiveWindow());
    // Over both thumbnails, one after the other, so that each move is a move wherever the pointer was.
    QTest::mouseMove(viewport, QPoint(40, 84 + 40));
    QTRY_COMPARE(rig.list->hotRow().row(), 1);
    QTest::mouseMove(viewport, QPoint(40, 40));
    QTRY_COMPARE(rig.list->hotRow().row(), 0);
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
        return rig.app.items->index(row).data(Qt::AccessibleDescriptionRole).toString();
    };
    QImage image = rig.render();
    QVERIFY(!marked(image, 0));
    QVERIFY(!marked(image, 1));
    QVERIFY(marked(image, 2));
    QVERIFY(!description(1).contains(QStringLiteral("已收藏")));
    QVERIFY(description(2).contains(QStringLiteral("已收藏")));

    QWidget* viewport = rig.viewport();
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

// A picture keeps its shape: in its row it is scaled to fit the 80 x 80 square, whole and centred,
// and in the preview it is centred inside the frame, scaled down only when it is larger.
void TestItemList::picturesKeepTheirShape_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("inRow");
    QTest::addColumn<QSize>("inPreview");
    QTest::newRow("wide") << QSize(300, 220) << QSize(80, 58) << QSize(220, 161);
    QTest::newRow("tall") << QSize(200, 260) << QSize(61, 80) << QSize(169, 220);
    QTest::newRow("small and wide") << QSize(40, 24) << QSize(80, 48) << QSize(40, 24);
}

void TestItemList::picturesKeepTheirShape()
{
    QFETCH(QSize, size);
    QFETCH(QSize, inRow);
    QFETCH(QSize, inPreview);
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("31"));
    const QColor body(240, 200, 0), band(0, 0, 250);
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("31"), banded(size, body, band)));
    // As the fetcher reports a finished picture: read from the cache and scaled there.
    rig.app.items->setThumbnail(QStringLiteral("31"),
                                rig.app.thumbnails->thumbnail(QStringLiteral("31"), ItemModel::thumbnailSize));
    QCOMPARE(rig.app.items->index(0).data(Qt::DecorationRole).value<QImage>().size(), inRow);

    const QRect rowPlace(QPoint(1 + (80 - inRow.width()) / 2, 1 + (80 - inRow.height()) / 2), inRow);
    const QString row = drawnWhole(rig.render(), rowPlace, body, band);
    QVERIFY2(row.isEmpty(), qPrintable(row));

    QTest::mouseMove(rig.viewport(), QPoint(300, 40));
    QTest::mouseMove(rig.viewport(), QPoint(40, 40));
    QTRY_VERIFY(rig.preview->isVisible());
    QImage shown(rig.preview->size(), QImage::Format_RGB32);
    rig.preview->render(&shown);
    const QRect previewPlace(QPoint(1 + (220 - inPreview.width()) / 2, 1 + (220 - inPreview.height()) / 2), inPreview);
    const QString preview = drawnWhole(shown, previewPlace, body, band);
    QVERIFY2(preview.isEmpty(), qPrintable(preview));
    QCOMPARE(shown.pixelColor(0, 0), QColor(255, 0, 0)); // the frame stays whole
    QCOMPARE(shown.pixelColor(221, 221), QColor(255, 0, 0));
}

// The preview shows only a picture that is there: over a thumbnail still on its way or one that could
// not be fetched it shows nothing (not an empty frame, not the item pointed at before), and the
// picture shows once it comes while the pointer rests there.
void TestItemList::previewOnlyOfAPictureThatIsThere_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("earlier"); // another row was previewed first
    QTest::newRow("failed, after another picture") << true << true;
    QTest::newRow("failed, the first pointed at") << true << false;
    QTest::newRow("on its way, after another picture") << false << true;
}

void TestItemList::previewOnlyOfAPictureThatIsThere()
{
    QFETCH(bool, failed);
    QFETCH(bool, earlier);
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    const QColor first(30, 30, 200), second(200, 30, 30);
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, first)));
    if (failed)
        rig.app.items->setThumbnailFailed(QStringLiteral("2"));
    QWidget* viewport = rig.viewport();
    if (earlier) {
        rig.pointAt(QPoint(40, 40));
        QTRY_VERIFY(rig.preview->isVisible());
    }
    rig.pointAt(QPoint(40, 84 + 40));
    QTRY_COMPARE(rig.list->hotRow().row(), 1);
    QTRY_VERIFY(!rig.preview->isVisible());
    QTest::mouseMove(viewport, QPoint(50, 84 + 50));
    QTest::qWait(20);
    QVERIFY(!rig.preview->isVisible());

    // The picture comes (F5 fetched it again): the preview shows it where the pointer rests.
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("2"), solidPicture(30, 30, second)));
    rig.app.items->setThumbnail(QStringLiteral("2"),
                                rig.app.thumbnails->thumbnail(QStringLiteral("2"), ItemModel::thumbnailSize));
    QTRY_VERIFY(rig.preview->isVisible());
    QVERIFY(near(rig.preview->picture().pixel(15, 15), second));
}

// The preview stays whole on the screen that shows the pointer: over the first row of a list at the
// top of the screen it does not start above it, and beside a list at the screen's right edge it does not
// reach past it.
void TestItemList::previewStaysOnThePointersScreen_data()
{
    QTest::addColumn<bool>("atTheTop");
    QTest::addColumn<bool>("atTheRight");
    QTest::newRow("the list at the top of the screen") << true << false;
    QTest::newRow("the list at the right of the screen") << false << true;
    QTest::newRow("both") << true << true;
}

void TestItemList::previewStaysOnThePointersScreen()
{
    QFETCH(bool, atTheTop);
    QFETCH(bool, atTheRight);
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, Qt::blue)));
    const QRect area = rig.list->screen()->availableGeometry();
    rig.list->resize(400, 300);
    const QPoint place(atTheRight ? area.right() + 1 - 400 : area.left(), atTheTop ? area.top() : area.top() + 250);
    rig.list->move(place);
    QTRY_COMPARE(rig.list->pos(), place);
    QWidget* viewport = rig.viewport();
    const int left = viewport->mapToGlobal(QPoint(atTheRight ? 300 : 83, 0)).x();
    rig.list->setPreviewLeft(left);

    const QPoint pointer(40, 20);
    rig.pointAt(pointer);
    QTRY_VERIFY(rig.preview->isVisible());
    const QPoint wanted(left, viewport->mapToGlobal(pointer).y() - 221);
    QCOMPARE(rig.preview->pos(),
             QPoint(atTheRight ? area.right() + 1 - 222 : wanted.x(), atTheTop ? area.top() : wanted.y()));
    QVERIFY(area.contains(rig.preview->frameGeometry()));
}

// A picture previewed is read and decoded once: moves within its thumbnail draw what was read, even
// when its file has changed since; its thumbnail's state changing (its picture came) or another row
// pointed at reads it again.
void TestItemList::previewReadsAPictureOnce()
{
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    const QColor blue(30, 30, 200), red(200, 30, 30), green(30, 160, 30);
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, blue)));
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("2"), solidPicture(30, 30, green)));
    QWidget* viewport = rig.viewport();
    const auto shows = [&rig](const QColor& colour) { return near(rig.preview->picture().pixel(15, 15), colour); };

    rig.pointAt(QPoint(40, 40));
    QTRY_VERIFY(rig.preview->isVisible());
    QVERIFY(shows(blue));
    // Read now, the file would give another picture: the moves do not read it.
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, red)));
    for (const QPoint p : {QPoint(30, 30), QPoint(60, 70), QPoint(10, 10), QPoint(41, 41)}) {
        QTest::mouseMove(viewport, p);
        QTRY_COMPARE(rig.list->hotRow().row(), 0);
        QVERIFY(rig.preview->isVisible());
        QVERIFY2(shows(blue), qPrintable(rig.preview->picture().pixelColor(15, 15).name()));
    }

    // The row's picture came: read again.
    rig.app.items->setThumbnail(QStringLiteral("1"), solidPicture(30, 30, red));
    QTest::mouseMove(viewport, QPoint(50, 50));
    QTRY_VERIFY(shows(red));
    // Another row, and back: each read as it is pointed at.
    rig.pointAt(QPoint(40, 84 + 40));
    QTRY_VERIFY(shows(green));
    QVERIFY(rig.app.writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, blue)));
    rig.pointAt(QPoint(40, 40));
    QTRY_VERIFY(shows(blue));
}

// A double-click on a row opens its address once, as its open button does; a double-click on a
// button acts once, and so does one whose second press lands beside the button or on another row.
void TestItemList::doubleClickOpensTheRow_data()
{
    QTest::addColumn<QPoint>("first");  // the first press
    QTest::addColumn<QPoint>("second"); // the second, which makes the double-click
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("opened");   // addresses opened
    QTest::addColumn<int>("selected"); // the row selected after, -1 for none
    const int left = Qt::LeftButton;
    QTest::newRow("row text") << QPoint(300, 40) << QPoint(300, 40) << left << 1 << 0;
    QTest::newRow("thumbnail") << QPoint(40, 40) << QPoint(40, 40) << left << 1 << 0;
    QTest::newRow("title") << QPoint(120, 10) << QPoint(120, 10) << left << 1 << 0;
    QTest::newRow("open button") << QPoint(630, 40) << QPoint(630, 40) << left << 1 << -1;
    QTest::newRow("favourite button") << QPoint(630, 68) << QPoint(630, 68) << left << 0 << -1;
    QTest::newRow("second press beside the open button") << QPoint(659, 40) << QPoint(661, 40) << left << 1 << 0;
    QTest::newRow("second press on the next row") << QPoint(300, 82) << QPoint(300, 85) << left << 0 << 1;
    QTest::newRow("right button") << QPoint(300, 40) << QPoint(300, 40) << int(Qt::RightButton) << 0 << 0;
}

void TestItemList::doubleClickOpensTheRow()
{
    QFETCH(QPoint, first);
    QFETCH(QPoint, second);
    QFETCH(int, button);
    QFETCH(int, opened);
    QFETCH(int, selected);
    ListRig rig;
    QVERIFY2(rig.open(true), qPrintable(rig.app.error));
    rig.addItem(QStringLiteral("1"));
    rig.addItem(QStringLiteral("2"));
    QWidget* viewport = rig.viewport();
    const auto mouse = Qt::MouseButton(button);
    // As the display server delivers a double-click to a widget: press, release, then the double-click
    // and its release.
    QTest::mouseClick(viewport, mouse, {}, first);
    QTest::mouseDClick(viewport, mouse, {}, second);
    QTest::mouseRelease(viewport, mouse, {}, second);

    QCOMPARE(rig.opened.size(), opened);
    if (opened)
        QCOMPARE(rig.opened.first(), QUrl(QStringLiteral("http://click.example/1")));
    QCOMPARE(rig.app.countFavoriteRows(QStringLiteral("1")), first == QPoint(630, 68) ? 1 : 0);
    for (int row = 0; row < 2; ++row)
        QCOMPARE(rig.selected(row), row == selected);
}

// The credit column says what it shows. Where the platform tells a seller's credit, it is "信  誉："
// with the credit picture, as it always was. Where it tells none, it shows the Tmall mark and the
// coupon under a label of their own, and nothing at all for a row with neither; a row that has a
// credit (kept from the other platform) still shows it as a credit.
void TestItemList::creditColumnSaysWhatItShows_data()
{
    QTest::addColumn<bool>("shopMarks"); // the platform tells no credit
    QTest::addColumn<int>("credit");
    QTest::addColumn<bool>("tmall");
    QTest::addColumn<QString>("couponAmount");
    QTest::addColumn<QString>("shown"); // "credit", "marks" or "nothing"
    QTest::newRow("credit picture") << false << 5 << false << QString() << "credit";
    QTest::newRow("no credit level") << false << 0 << false << QString() << "credit";
    QTest::newRow("marks, Tmall and coupon") << true << 0 << true << QStringLiteral("5") << "marks";
    QTest::newRow("marks, a coupon") << true << 0 << false << QStringLiteral("19") << "marks";
    QTest::newRow("marks, neither") << true << 0 << false << QString() << "nothing";
    QTest::newRow("marks, a kept credit") << true << 5 << false << QString() << "credit";
}

void TestItemList::creditColumnSaysWhatItShows()
{
    QFETCH(bool, shopMarks);
    QFETCH(int, credit);
    QFETCH(bool, tmall);
    QFETCH(QString, couponAmount);
    QFETCH(QString, shown);
    ListRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    rig.list->setCreditColumn(shopMarks ? ItemView::CreditColumn::ShopMarks : ItemView::CreditColumn::SellerCredit);
    // The first row has a credit picture: its label is the credit's, whatever the column.
    rig.addItem(QStringLiteral("1"), QStringLiteral("1"), 5);
    Item item = ListRig::record(QStringLiteral("2"), QStringLiteral("1"), credit);
    item.tmall = tmall;
    item.couponAmount = couponAmount;
    if (!couponAmount.isEmpty())
        item.couponInfo = QStringLiteral("满100元减") + couponAmount + u'元';
    rig.add(item);
    const QImage image = rig.render();

    const QRect label(304, 45, 45, 20), value(349, 45, 111, 30);
    const auto ink = [&image](const QRect& area) {
        return countColour(image, area, QColor(0, 0, 0), 110) + countColour(image, area, QColor(255, 68, 0), 40) +
               countColour(image, area, creditColour);
    };
    const QImage creditLabel = image.copy(label);
    const QImage rowLabel = image.copy(label.translated(0, 84));
    QVERIFY(ink(label) > 10);
    if (shown == u"nothing") {
        QCOMPARE(ink(label.translated(0, 84)), 0);
        QCOMPARE(ink(value.translated(0, 84)), 0);
        return;
    }
    QVERIFY(ink(label.translated(0, 84)) > 10);
    QCOMPARE(rowLabel == creditLabel, shown == u"credit");
    QCOMPARE(countColour(image, value.translated(0, 84), creditColour) > 0, credit != 0);
    QCOMPARE(countColour(image, value.translated(0, 84), QColor(255, 68, 0), 40) > 10, shown == u"marks");
}

#include "tst_itemlist.moc"
