/*
 * Tests a category tree's model and the view that draws it, first the model alone, then both
 * together in a shown window. No network is involved: the view or a direct fetch makes the model
 * emit a request for a level, and the test plays the part of the answering side through
 * startLevel, addCategory and finishLevel, in that order. TreeRig joins a real picture archive, a
 * model and a view, and logs every level asked for and every category to list. Checks on drawing
 * render the viewport into an image and compare single pixels, so row height, picture position and
 * colours are part of what is tested.
 */
#include "tests/appfixture.h"
#include "views/categorymodel.h"
#include "views/categoryview.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using tessaly::test::AppFixture;
using tessaly::test::solidPicture;

namespace {

// These three are compared for exact equality with rendered pixels. The magenta is what the rig
// paints its mark with; the other two are the row backgrounds expected under the pointer and on
// the selected row.
const QColor markColour(255, 0, 255);
const QColor hotColour(254, 240, 183);
const QColor selectedColour(187, 228, 255);

// isParent is text, not a bool, and only the exact "true" counts as a parent, which is why tests
// pass "false" or "True" for a leaf. The fields not set here keep the defaults of Category.
Category makeCategory(const QString& cid, const QString& name, const QString& isParent = QStringLiteral("true"))
{
    Category c;
    c.cid = cid;
    c.name = name;
    c.isParent = isParent;
    return c;
}

// A level as the query controller answers it: started, its records, done.
void answerLevel(CategoryModel& model, int parent, const QList<Category>& records, bool whole = true)
{
    // Starting comes first because it removes the children that an earlier try left under this
    // parent. Parent 0 stands for the top level.
    model.startLevel(parent);
    for (const Category& record : records)
        model.addCategory(record, parent);
    // With whole false the records stay in the model but the node is marked failed and can be
    // fetched again.
    model.finishLevel(parent, whole);
}

// A tree on a real archive whose "class_1" is a 6 x 6 magenta square. It records the levels the model
// asks for and the lists the view asks for; the test answers the levels itself.
struct TreeRig {
    // Members are destroyed in reverse order, so the view goes before the model it shows, and the
    // fixture that holds the archive goes last.
    AppFixture app;
    CategoryModel model;
    std::unique_ptr<CategoryView> view;
    QStringList wanted;
    QStringList listed;

    // Call once per rig, before anything that touches the view. It returns false when the archive
    // does not open, with the reason in app.error, or when the window is not exposed in time.
    bool open(bool withMark = true, const QImage& mark = solidPicture(6, 6, markColour))
    {
        // The picture is handed over before app.open(), and the mark is read from the opened
        // archive further down. Without it the view has a null mark.
        if (withMark)
            app.addPicture(QStringLiteral("class_1.png"), mark);
        if (!app.open())
            return false;
        view = std::make_unique<CategoryView>();
        // Tests rely on this size: points such as (150, 300) and (100, 350) lie inside the window
        // but below a handful of 24-pixel rows.
        view->resize(202, 400);
        view->loadParentMark(app.skin->archive());
        view->setModel(&model);
        // The connections are made before the window is shown, so no request can slip by unlogged.
        // Both lambdas write into this rig, which has to stay where it is.
        QObject::connect(&model, &CategoryModel::levelWanted, [this](const QString& cid) { wanted << cid; });
        QObject::connect(view.get(), &CategoryView::listRequested, [this](const QString& cid) { listed << cid; });
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    QImage render()
    {
        // Pending layouts and repaints run first, so that the picture shows the state after the
        // last model change.
        QCoreApplication::processEvents();
        // The image has the size of the viewport, so coordinates from visualRect can be used as
        // pixel positions unchanged. An opaque format keeps the colour comparisons free of alpha.
        QImage image(view->viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        view->viewport()->render(&image);
        return image;
    }

    QModelIndex find(int cid) const { return model.findCategory(cid); }
    // The node needs to be visible, with its ancestors open, since a row that is not laid out has
    // no rectangle to click in.
    QPoint at(int cid) const { return view->visualRect(find(cid)).center(); }
    QWidget* viewport() const { return view->viewport(); }
    // The requests leave from the event loop.
    QStringList asked()
    {
        // The list is not cleared between calls, so it holds every request since open(): a press,
        // a failure and another press on 30 give {"30", "30"}.
        QCoreApplication::processEvents();
        return wanted;
    }
    bool isOpen(int cid) const { return view->isExpanded(find(cid)); }
    // This is the name as displayed, with the loading or failed suffix, whereas the record keeps
    // the bare name.
    QString text(int cid) const { return find(cid).data(Qt::DisplayRole).toString(); }
};

// The first x in [from, to) where a pixel of the band is dark grey to black (text), or -1.
int firstDark(const QImage& image, int top, int height, int from, int to)
{
    // Going column by column makes the first hit the leftmost one, whatever its height. The
    // magenta mark does not count as dark, because its red is 255 and all three channels have to
    // be below 110.
    for (int x = from; x < to; ++x)
        for (int y = top; y < top + height; ++y) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) < 110 && qGreen(p) < 110 && qBlue(p) < 110)
                return x;
        }
    return -1;
}

// Counts exact mark pixels in the rows of the area. Only the area's top and bottom are used; the
// scan runs over the full image width.
int countMark(const QImage& image, const QRect& area)
{
    int n = 0;
    // QRect::bottom() is top + height - 1, so the comparison includes it: a 24-pixel row at 24 is
    // scanned from 24 to 47.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == markColour;
    return n;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the test of
// the same name, which then runs once per row. Every test builds its own model or rig, so none
// depends on what another left behind.
class TestCategoryTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addUnderTheRequestedParent();
    void findIsPreOrder_data();
    void findIsPreOrder();
    void recordAndLoadedFlag();
    void modelKeepsItsContract();
    void fetchingALevel_data();
    void fetchingALevel();
    void startLevelDropsWhatAnEarlierTryLeft_data();
    void startLevelDropsWhatAnEarlierTryLeft();
    void rowsDrawTheirOwnIndentation_data();
    void rowsDrawTheirOwnIndentation();
    void hoverAndSelectionColours();
    void pressOnANodeNotReadAsksForItsLevel();
    void pressOnANodeReadTogglesIt();
    void doubleClickListsAndLeavesTheNode_data();
    void doubleClickListsAndLeavesTheNode();
    void failedLevelIsAskedAgainOnTheNextPress();
    void anyButtonSelectsAndEmptySpaceDoesNothing();
    void keyboardOpensANodeThroughItsFetch();
    void noParentMarkPicture();
    void markTurnsWhileTheNodeIsOpen();
    void failedLevelIsMarkedOnItsNode();
};

// The second argument of addCategory alone decides where a node goes. Here 1623 names 30 as its
// parent but is added under 16, so 16 ends with two rows and 30 with none.
void TestCategoryTree::addUnderTheRequestedParent()
{
    CategoryModel model;
    model.addCategory(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    model.addCategory(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);
    // The parent is the one asked for, whatever the record's own parent_cid says.
    Category child = makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"), QStringLiteral("false"));
    child.parentCid = QStringLiteral("30");
    model.addCategory(child, 16);
    model.addCategory(makeCategory(QStringLiteral("1624"), QStringLiteral("连衣裙")), 16);
    // An unknown parent puts the node on the top level, after the others.
    model.addCategory(makeCategory(QStringLiteral("50"), QStringLiteral("其他")), 777);

    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.record(model.index(0, 0)).cid, QStringLiteral("16"));
    QCOMPARE(model.record(model.index(1, 0)).cid, QStringLiteral("30"));
    QCOMPARE(model.record(model.index(2, 0)).cid, QStringLiteral("50"));
    // Taken after the last insert, because a plain model index is not kept up to date when the
    // model changes.
    const QModelIndex women = model.index(0, 0);
    QCOMPARE(model.rowCount(women), 2);
    QCOMPARE(model.record(model.index(0, 0, women)).cid, QStringLiteral("1623"));
    QCOMPARE(model.index(0, 0, women).parent(), women);
    QCOMPARE(model.record(model.index(1, 0, women)).name, QStringLiteral("连衣裙"));
    QCOMPARE(model.rowCount(model.index(1, 0)), 0);
}

void TestCategoryTree::findIsPreOrder_data()
{
    QTest::addColumn<int>("cid");
    QTest::addColumn<QString>("name"); // of the node found; empty: none
    QTest::newRow("top level") << 1 << QStringLiteral("A");
    // A's child B comes before the later top-level C that carries the same cid.
    QTest::newRow("duplicate: first in pre-order") << 5 << QStringLiteral("B");
    QTest::newRow("collapsed grandchild") << 9 << QStringLiteral("D");
    QTest::newRow("leading zeros read as a number") << 12 << QStringLiteral("E");
    QTest::newRow("not a number reads as 0") << 0 << QStringLiteral("F");
    QTest::newRow("missing") << 4 << QString();
}

void TestCategoryTree::findIsPreOrder()
{
    QFETCH(int, cid);
    QFETCH(QString, name);
    CategoryModel model;
    // The calls build a tree whose pre-order is A, B, D, C, E, F. A search for 5 meets B, under A,
    // before the top-level C, although both carry that cid.
    model.addCategory(makeCategory(QStringLiteral("1"), QStringLiteral("A")), 0);
    model.addCategory(makeCategory(QStringLiteral("5"), QStringLiteral("B")), 1);
    model.addCategory(makeCategory(QStringLiteral("5"), QStringLiteral("C")), 0);
    model.addCategory(makeCategory(QStringLiteral("9"), QStringLiteral("D")), 5);
    // Lookup compares numbers, not text: "012" is found as 12, and "x7" on the next line as 0.
    model.addCategory(makeCategory(QStringLiteral("012"), QStringLiteral("E")), 0);
    model.addCategory(makeCategory(QStringLiteral("x7"), QStringLiteral("F")), 0);

    const QModelIndex found = model.findCategory(cid);
    QCOMPARE(found.isValid(), !name.isEmpty());
    if (found.isValid())
        QCOMPARE(model.record(found).name, name);
    // D went under B, the first node with cid 5.
    QCOMPARE(model.record(model.findCategory(9).parent()).name, QStringLiteral("B"));
}

// The loaded flag belongs to the model's copy of the record: it is false after the insert and
// turns true once the level is finished whole, while the other fields come back as they were
// given.
void TestCategoryTree::recordAndLoadedFlag()
{
    CategoryModel model;
    Category record = makeCategory(QStringLiteral("16"), QStringLiteral("女装"));
    record.parentCid = QStringLiteral("0");
    model.addCategory(record, 0);
    const QModelIndex node = model.index(0, 0);
    QVERIFY(!model.record(node).loaded);
    QCOMPARE(node.data(CategoryModel::RecordRole).value<Category>().cid, QStringLiteral("16"));
    answerLevel(model, 16, {makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"))});
    const Category copy = model.record(node);
    QVERIFY(copy.loaded);
    QCOMPARE(copy.cid, record.cid);
    QCOMPARE(copy.parentCid, record.parentCid);
    QCOMPARE(copy.name, record.name);
    QCOMPARE(copy.isParent, record.isParent);
    // An invalid index yields an empty record, so a caller can ask without checking first.
    QCOMPARE(model.record(QModelIndex()).cid, QString());
}

// Inserts at several levels, a failed level, the same level read again and the top level read again
// keep the model's rows, parents and signals consistent.
void TestCategoryTree::modelKeepsItsContract()
{
    CategoryModel model;
    // The tester listens to the model's signals and checks its structure at each change, reporting
    // breaches as test failures. It has to exist before the first insert; from then on every call
    // below is checked, even where no QCOMPARE follows.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The node is looked up afresh each time, as rows come and go between calls. For a cid that is
    // not in the tree the index would be invalid and the result the number of top-level rows, not
    // 0.
    const auto rows = [&model](int cid) { return model.rowCount(model.findCategory(cid)); };

    answerLevel(model, 0,
                {makeCategory(QStringLiteral("1"), QStringLiteral("A")),
                 makeCategory(QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("false")),
                 makeCategory(QStringLiteral("3"), QStringLiteral("C"))});
    answerLevel(model, 1,
                {makeCategory(QStringLiteral("11"), QStringLiteral("A1")),
                 makeCategory(QStringLiteral("12"), QStringLiteral("A2"))});
    // Node 11 came with the level before, so levels have to be answered from the top down; an
    // unknown parent would send the record to the top level.
    answerLevel(model, 11, {makeCategory(QStringLiteral("111"), QStringLiteral("A11"), QStringLiteral("false"))});
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(rows(1), 2);
    QCOMPARE(rows(11), 1);
    QCOMPARE(model.findCategory(111).parent().parent(), model.findCategory(1));

    // A level broken off after one record keeps it, marked failed, until the level is read again.
    answerLevel(model, 3, {makeCategory(QStringLiteral("31"), QStringLiteral("C1"))}, false);
    QCOMPARE(rows(3), 1);
    QVERIFY(model.findCategory(3).data(CategoryModel::FailedRole).toBool());
    // Without this step the kept 31 would stay beside the new 31 and 32, and the node would have
    // three rows instead of two.
    model.startLevel(3);
    QCOMPARE(rows(3), 0);
    model.addCategory(makeCategory(QStringLiteral("31"), QStringLiteral("C1")), 3);
    model.addCategory(makeCategory(QStringLiteral("32"), QStringLiteral("C2")), 3);
    model.finishLevel(3, true);
    QCOMPARE(rows(3), 2);
    QVERIFY(!model.findCategory(3).data(CategoryModel::FailedRole).toBool());

    // The top level read again takes every level under it along.
    model.startLevel(0);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.findCategory(111).isValid());
    answerLevel(model, 0, {makeCategory(QStringLiteral("4"), QStringLiteral("D"))});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.record(model.index(0, 0)).name, QStringLiteral("D"));
}

// What a node offers to fetch, and what fetching it does.
void TestCategoryTree::fetchingALevel_data()
{
    QTest::addColumn<QString>("isParent");
    QTest::addColumn<bool>("keptLoaded"); // the record came already read, as the app folder's kept ones
    QTest::addColumn<QString>("before");  // "", "read", "failed", "fetched", "started"
    QTest::addColumn<bool>("hasChildren");
    QTest::addColumn<bool>("fetchable");
    // hasChildren follows isParent and not the number of rows. In "parent read" the level is
    // finished without a single record and the node still reports children; what changes is that
    // it can no longer be fetched.
    QTest::newRow("parent not read") << QStringLiteral("true") << false << QString() << true << true;
    QTest::newRow("parent read") << QStringLiteral("true") << false << QStringLiteral("read") << true << false;
    // A record that arrives with loaded set counts as read, though no level was ever started for
    // it in this model.
    QTest::newRow("kept, read") << QStringLiteral("true") << true << QString() << true << false;
    QTest::newRow("fetched, on its way") << QStringLiteral("true") << false << QStringLiteral("fetched") << true
                                         << false;
    QTest::newRow("started, on its way") << QStringLiteral("true") << false << QStringLiteral("started") << true
                                         << false;
    QTest::newRow("failed: fetchable again")
        << QStringLiteral("true") << false << QStringLiteral("failed") << true << true;
    QTest::newRow("not a parent") << QStringLiteral("false") << false << QString() << false << false;
    // The comparison with "true" is case-sensitive, so this record is a leaf.
    QTest::newRow("\"True\" is no parent") << QStringLiteral("True") << false << QString() << false << false;
}

void TestCategoryTree::fetchingALevel()
{
    QFETCH(QString, isParent);
    QFETCH(bool, keptLoaded);
    QFETCH(QString, before);
    QFETCH(bool, hasChildren);
    QFETCH(bool, fetchable);
    CategoryModel model;
    Category record = makeCategory(QStringLiteral("16"), QStringLiteral("女装"), isParent);
    record.loaded = keptLoaded;
    model.addCategory(record, 0);
    const QModelIndex node = model.index(0, 0);
    // One branch serves both cases: the comparison passed to finishLevel is true for "read" and
    // false for "failed".
    if (before == u"read" || before == u"failed") {
        model.startLevel(16);
        model.finishLevel(16, before == u"read");
    } else if (before == u"started") {
        model.startLevel(16);
    } else if (before == u"fetched") {
        model.fetchMore(node);
    }
    // In the "fetched" case a request is still queued here. It has to leave before the spy is
    // attached, or the spy would count it and the expected 0 would come out as 1.
    QCoreApplication::processEvents();

    QSignalSpy wanted(&model, &CategoryModel::levelWanted);
    QCOMPARE(model.hasChildren(node), hasChildren);
    QCOMPARE(model.canFetchMore(node), fetchable);
    // Separates the two reasons for a node to be loading after the fetch: it was fetched just now,
    // or its level was already on its way. For the "fetched" and "started" rows fetchable is false
    // and this is true.
    const bool wasLoading = node.data(CategoryModel::LoadingRole).toBool();
    model.fetchMore(node);
    QCOMPARE(node.data(CategoryModel::LoadingRole).toBool(), fetchable || wasLoading);
    // Holds for every row: a node that was fetchable is now loading, and the others were not
    // fetchable to begin with.
    QCOMPARE(model.canFetchMore(node), false);
    QCOMPARE(wanted.size(), 0); // the request leaves from the event loop
    QCoreApplication::processEvents();
    QCOMPARE(wanted.size(), fetchable ? 1 : 0);
    if (fetchable)
        QCOMPARE(wanted.first().first().toString(), QStringLiteral("16"));

    // The top level is never fetched: it is read at start and on request.
    QVERIFY(model.hasChildren());
    QVERIFY(!model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    QCoreApplication::processEvents();
    // The count is the same as before the call on the root, so that call queued nothing.
    QCOMPARE(wanted.size(), fetchable ? 1 : 0);
}

void TestCategoryTree::startLevelDropsWhatAnEarlierTryLeft_data()
{
    QTest::addColumn<int>("parent");
    QTest::addColumn<QStringList>("left"); // names in pre-order
    QTest::newRow("a node's children") << 16 << QStringList{QStringLiteral("A"), QStringLiteral("C")};
    QTest::newRow("the whole tree") << 0 << QStringList{};
    // An unknown cid removes nothing. This differs from addCategory, which falls back to the top
    // level; the same fallback here would wipe the whole tree.
    QTest::newRow("a cid no node has") << 77
                                       << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
}

void TestCategoryTree::startLevelDropsWhatAnEarlierTryLeft()
{
    QFETCH(int, parent);
    QFETCH(QStringList, left);
    CategoryModel model;
    model.addCategory(makeCategory(QStringLiteral("16"), QStringLiteral("A")), 0);
    model.addCategory(makeCategory(QStringLiteral("1623"), QStringLiteral("B")), 16);
    model.addCategory(makeCategory(QStringLiteral("30"), QStringLiteral("C")), 0);
    model.startLevel(parent);
    QStringList names;
    // Two nested loops are enough, as the tree is two levels deep, and they collect the names in
    // pre-order.
    for (int row = 0; row < model.rowCount(); ++row) {
        names << model.record(model.index(row, 0)).name;
        for (int child = 0; child < model.rowCount(model.index(row, 0)); ++child)
            names << model.record(model.index(child, 0, model.index(row, 0))).name;
    }
    QCOMPARE(names, left);
}

void TestCategoryTree::rowsDrawTheirOwnIndentation_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("pictureX");
    QTest::addColumn<int>("textX");
    // Level 0 has positions of its own, 3 and 12. From level 1 on the picture is at 10 times the
    // level and the text 12 further right: level 3 gives 30 and 42.
    QTest::newRow("level 0") << 0 << 3 << 12;
    QTest::newRow("level 1") << 1 << 10 << 22;
    QTest::newRow("level 2") << 2 << 20 << 32;
    QTest::newRow("level 3") << 3 << 30 << 42;
}

void TestCategoryTree::rowsDrawTheirOwnIndentation()
{
    QFETCH(int, level);
    QFETCH(int, pictureX);
    QFETCH(int, textX);
    QCOMPARE(CategoryView::pictureX(level), pictureX);
    QCOMPARE(CategoryView::textX(level), textX);

    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    // A chain of parents read down to the level, then a sibling without children ("True" is no "true").
    for (int l = 0; l <= level; ++l)
        answerLevel(rig.model, l, {makeCategory(QString::number(l + 1), QStringLiteral("目录"))});
    // The cid of the node one level up equals the level number, and 0 is the top level, so 99
    // lands right after the tested node as its sibling.
    rig.model.addCategory(makeCategory(QStringLiteral("99"), QStringLiteral("目录"), QStringLiteral("True")), level);
    // Opens the ancestors 1 to level and leaves the tested node closed. At level 0 there is
    // nothing to open.
    for (int l = 1; l <= level; ++l)
        rig.view->expand(rig.find(l));
    const QModelIndex node = rig.find(level + 1);
    const QModelIndex leaf = rig.find(99);
    QCOMPARE(CategoryView::levelOf(node), level);
    const QImage image = rig.render();
    const QRect row = rig.view->visualRect(node);
    QCOMPARE(row.height(), 24);

    // The mark at (picture x, 7) at its own size.
    QCOMPARE(image.pixelColor(pictureX, row.top() + 7), markColour);
    // The opposite corner of a 6 x 6 picture: rows 7 to 12, columns pictureX to pictureX + 5. With
    // the two pixels just outside the first corner, checked next, this fixes the position and
    // shows that the mark is not scaled.
    QCOMPARE(image.pixelColor(pictureX + 5, row.top() + 12), markColour);
    QVERIFY(image.pixelColor(pictureX - 1, row.top() + 7) != markColour);
    QVERIFY(image.pixelColor(pictureX, row.top() + 6) != markColour);
    // The name from text x.
    const int first = firstDark(image, row.top() + 5, 14, 0, 120);
    // The three pixels of leeway cover the blank edge of the first glyph and smoothed pixels too
    // light to count as dark.
    QVERIFY2(first >= textX && first <= textX + 3, qPrintable(QString::number(first)));

    const QRect leafRow = rig.view->visualRect(leaf);
    QCOMPARE(CategoryView::levelOf(leaf), level);
    QCOMPARE(leafRow.top(), row.bottom() + 1);
    // A leaf has no mark, yet its name starts at the same x as that of a parent on its level.
    QCOMPARE(countMark(image, leafRow), 0);
    const int leafFirst = firstDark(image, leafRow.top() + 5, 14, 0, 120);
    QVERIFY(leafFirst >= textX && leafFirst <= textX + 3);
    // Opening nodes whose level is already read sends no request.
    QVERIFY(rig.asked().isEmpty());
}

void TestCategoryTree::hoverAndSelectionColours()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("false")), 0);
    rig.model.addCategory(makeCategory(QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("false")), 0);
    const QRect first = rig.view->visualRect(rig.find(1));
    const QRect second = rig.view->visualRect(rig.find(2));
    // Two pixels below the top edge and well to the right of a one-letter name, so the pixel is
    // plain row background.
    const QPoint inFirst(150, first.top() + 2), inSecond(150, second.top() + 2);

    QTest::mouseMove(rig.viewport(), first.center());
    // A simulated move may need a turn of the event loop to arrive, so the hot row is polled
    // rather than read once.
    QTRY_COMPARE(rig.view->hotRow(), QModelIndex(rig.find(1)));
    QImage image = rig.render();
    QCOMPARE(image.pixelColor(inFirst), hotColour);
    QVERIFY(image.pixelColor(inSecond) != hotColour);

    // Leaving the tree keeps the hover; the next move over the tree takes it along.
    QEvent leave(QEvent::Leave);
    // The event is sent straight to the viewport, which makes the step independent of where the
    // real pointer is.
    QCoreApplication::sendEvent(rig.viewport(), &leave);
    QCOMPARE(rig.render().pixelColor(inFirst), hotColour);
    QTest::mouseMove(rig.viewport(), second.center());
    QTRY_COMPARE(rig.view->hotRow(), QModelIndex(rig.find(2)));
    image = rig.render();
    QVERIFY(image.pixelColor(inFirst) != hotColour);
    QCOMPARE(image.pixelColor(inSecond), hotColour);

    // Selected and hot: the selection colour.
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(rig.render().pixelColor(inSecond), selectedColour);

    // Over empty space there is no hot row.
    QTest::mouseMove(rig.viewport(), first.center());
    QTRY_COMPARE(rig.view->hotRow(), QModelIndex(rig.find(1)));
    // Two rows of 24 pixels end long before y = 300. The hover goes from the first row while the
    // second keeps its selection colour.
    QTest::mouseMove(rig.viewport(), QPoint(150, 300));
    QTRY_VERIFY(!rig.view->hotRow().isValid());
    image = rig.render();
    QVERIFY(image.pixelColor(inFirst) != hotColour);
    QCOMPARE(image.pixelColor(inSecond), selectedColour);
}

// A press on a parent whose level has not been read asks for it and marks the node; the node opens
// once the level is read whole. A press while the level is on its way asks nothing more.
void TestCategoryTree::pressOnANodeNotReadAsksForItsLevel()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    rig.model.addCategory(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);

    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(16));
    QCOMPARE(rig.asked(), QStringList{QStringLiteral("16")});
    QVERIFY(rig.view->selectionModel()->isSelected(rig.find(16)));
    QCOMPARE(rig.text(16), QStringLiteral("女装") + CategoryModel::loadingSuffix());
    // The press alone does not open the node; that waits for finishLevel below.
    QVERIFY(!rig.isOpen(16));
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(16));
    // Still a single entry, because the second press found the level on its way.
    QCOMPARE(rig.asked(), QStringList{QStringLiteral("16")});
    QVERIFY(!rig.isOpen(16));

    answerLevel(rig.model, 16, {makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"))});
    QVERIFY(rig.isOpen(16));
    QCOMPARE(rig.text(16), QStringLiteral("女装"));
    // A level nobody here asked for is read without opening its node.
    answerLevel(rig.model, 30, {makeCategory(QStringLiteral("3001"), QStringLiteral("衬衫"))});
    QVERIFY(!rig.isOpen(30));
    QVERIFY(rig.listed.isEmpty());
}

void TestCategoryTree::pressOnANodeReadTogglesIt()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    // The level is read before the first press, so each press on 16 can toggle the node at once,
    // without a request.
    answerLevel(rig.model, 16,
                {makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"), QStringLiteral("false"))});
    QVERIFY(!rig.isOpen(16));
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(16));
    QVERIFY(rig.isOpen(16));
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(16));
    QVERIFY(!rig.isOpen(16));
    // The third press opens the node again, which the next click needs: 1623 has a row to hit only
    // while 16 is open.
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(16));
    // A category that is no parent asks for nothing.
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(1623));
    QVERIFY(rig.view->selectionModel()->isSelected(rig.find(1623)));
    QVERIFY(rig.asked().isEmpty());
    QVERIFY(rig.isOpen(16));
}

// A double-click: its first press does what a press does, its second lists the category and leaves the
// node as the first press left it.
void TestCategoryTree::doubleClickListsAndLeavesTheNode_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("openBefore");
    // The state right after the double-click. For the unread node it is false, as the answer has
    // not come yet; the test body then answers and expects the node to open.
    QTest::addColumn<bool>("openAfter");
    QTest::addColumn<QStringList>("asked");
    QTest::newRow("read, closed: opens") << true << false << true << QStringList{};
    QTest::newRow("read, open: closes") << true << true << false << QStringList{};
    QTest::newRow("not read: asks once, opens once read")
        << false << false << false << QStringList{QStringLiteral("16")};
}

void TestCategoryTree::doubleClickListsAndLeavesTheNode()
{
    QFETCH(bool, read);
    QFETCH(bool, openBefore);
    QFETCH(bool, openAfter);
    QFETCH(QStringList, asked);
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    if (read)
        answerLevel(rig.model, 16, {makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"))});
    if (openBefore)
        rig.view->expand(rig.find(16));

    // Together the three calls form one double-click: a first press and release, the double-click
    // event, and its release.
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(16));
    QTest::mouseDClick(rig.viewport(), Qt::LeftButton, {}, rig.at(16));
    QTest::mouseRelease(rig.viewport(), Qt::LeftButton, {}, rig.at(16));
    QCOMPARE(rig.listed, QStringList{QStringLiteral("16")});
    QCOMPARE(rig.asked(), asked);
    QCOMPARE(rig.isOpen(16), openAfter);
    if (!read) {
        answerLevel(rig.model, 16, {makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"))});
        // The second press did not cancel the opening that the first one had left pending.
        QVERIFY(rig.isOpen(16));
    }
}

// A level that fails is marked on its node, which stays closed; the next press asks again, and what
// the failed try left goes once the level is read again.
void TestCategoryTree::failedLevelIsAskedAgainOnTheNextPress()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(30));
    QCOMPARE(rig.asked().size(), 1);
    answerLevel(rig.model, 30, {makeCategory(QStringLiteral("3001"), QStringLiteral("衬衫"))}, false);
    QVERIFY(!rig.isOpen(30));
    QCOMPARE(rig.text(30), QStringLiteral("男装") + CategoryModel::failedSuffix());
    QVERIFY(!rig.model.record(rig.find(30)).loaded);

    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.at(30));
    // The extra parentheses are needed because a comma inside braces would otherwise split the
    // macro's arguments.
    QCOMPARE(rig.asked(), (QStringList{QStringLiteral("30"), QStringLiteral("30")}));
    QCOMPARE(rig.text(30), QStringLiteral("男装") + CategoryModel::loadingSuffix());
    // The steps of answerLevel are written out here to look at the model between them: the 3001
    // kept from the failed try is gone before the new records arrive.
    rig.model.startLevel(30);
    QCOMPARE(rig.model.rowCount(rig.find(30)), 0);
    rig.model.addCategory(makeCategory(QStringLiteral("3001"), QStringLiteral("衬衫")), 30);
    rig.model.addCategory(makeCategory(QStringLiteral("3002"), QStringLiteral("夹克")), 30);
    rig.model.finishLevel(30, true);
    QVERIFY(rig.isOpen(30));
    QCOMPARE(rig.model.rowCount(rig.find(30)), 2);
    QCOMPARE(rig.text(30), QStringLiteral("男装"));
}

void TestCategoryTree::anyButtonSelectsAndEmptySpaceDoesNothing()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    rig.model.addCategory(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);
    // With 30 read and 16 not, the two clicks below cover both effects of a press: the right
    // button requests a level, the middle one opens a node.
    answerLevel(rig.model, 30, {makeCategory(QStringLiteral("3001"), QStringLiteral("衬衫"))});

    QTest::mouseClick(rig.viewport(), Qt::RightButton, {}, rig.at(16));
    QCOMPARE(rig.asked(), QStringList{QStringLiteral("16")});
    QTest::mouseClick(rig.viewport(), Qt::MiddleButton, {}, rig.at(30));
    QVERIFY(rig.isOpen(30));
    // The selection holds one node at a time, so 30 has replaced 16.
    QCOMPARE(rig.view->selectionModel()->selectedIndexes(), QModelIndexList{rig.find(30)});

    // Over empty space nothing happens.
    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, QPoint(100, 350));
    QTest::mouseDClick(rig.viewport(), Qt::LeftButton, {}, QPoint(100, 350));
    QCOMPARE(rig.view->selectionModel()->selectedIndexes(), QModelIndexList{rig.find(30)});
    QVERIFY(rig.isOpen(30));
    QCOMPARE(rig.asked().size(), 1);
    QVERIFY(rig.listed.isEmpty());
}

// The tree's own keys open a node through the model's fetch; a level that fails closes it again, so
// the tree does not ask for it each time it lays itself out.
void TestCategoryTree::keyboardOpensANodeThroughItsFetch()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    rig.model.addCategory(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);
    rig.view->setFocus();
    // The arrow keys act on the current node, so it has to be set before the key is sent.
    rig.view->setCurrentIndex(rig.find(16));
    QTest::keyClick(rig.view.get(), Qt::Key_Right);
    QCOMPARE(rig.asked(), QStringList{QStringLiteral("16")});
    QVERIFY(rig.find(16).data(CategoryModel::LoadingRole).toBool());

    answerLevel(rig.model, 16, {makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"))}, false);
    QVERIFY(!rig.isOpen(16));
    rig.model.addCategory(makeCategory(QStringLiteral("40"), QStringLiteral("童装")), 0);
    // Inserting a row and forcing a layout would fetch again if 16 were still open, since a failed
    // level is fetchable. The request count has to stay at one.
    rig.view->doItemsLayout();
    QCOMPARE(rig.asked(), QStringList{QStringLiteral("16")});
}

// A missing picture is not an error: the rig opens, the mark is null, and the name does not move
// left into the free space.
void TestCategoryTree::noParentMarkPicture()
{
    TreeRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    QVERIFY(rig.view->parentMark().isNull());
    rig.model.addCategory(makeCategory(QStringLiteral("1"), QStringLiteral("目录")), 0);
    const QImage image = rig.render();
    const QRect row = rig.view->visualRect(rig.find(1));
    const int first = firstDark(image, row.top() + 5, 14, 0, 120);
    QVERIFY(first >= 12 && first <= 15); // the name where it always is
}

// The mark points along its top row while the node is closed; open, it is turned a quarter clockwise,
// and the top row becomes the right-hand column. The tree opens and closes on its own keys.
void TestCategoryTree::markTurnsWhileTheNodeIsOpen()
{
    // A picture of one colour would look the same after a quarter turn, so only the top row is
    // magenta and the rest is green.
    QImage mark = solidPicture(6, 6, QColor(0, 128, 0));
    for (int x = 0; x < 6; ++x)
        mark.setPixelColor(x, 0, markColour);
    TreeRig rig;
    QVERIFY2(rig.open(true, mark), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    answerLevel(rig.model, 16, {makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"))});
    const QModelIndex node = rig.find(16);
    const int x = CategoryView::pictureX(0);
    // Closed, the magenta row runs along the top: the top left corner has it and the bottom right
    // does not. The top right corner is magenta in both positions and would prove nothing by
    // itself.
    const auto pointsRight = [&] {
        const QImage image = rig.render();
        const int top = rig.view->visualRect(node).top() + 7;
        return image.pixelColor(x, top) == markColour && image.pixelColor(x + 5, top + 5) != markColour;
    };
    // A clockwise quarter turn moves pixel (x, y) of the 6 x 6 mark to (5 - y, x). The ends of the
    // top row, (0, 0) and (5, 0), go to (5, 0) and (5, 5), so the right-hand corners are magenta
    // and the top left is not.
    const auto pointsDown = [&] {
        const QImage image = rig.render();
        const int top = rig.view->visualRect(node).top() + 7;
        return image.pixelColor(x, top) != markColour && image.pixelColor(x + 5, top) == markColour &&
               image.pixelColor(x + 5, top + 5) == markColour;
    };
    QVERIFY(pointsRight());
    rig.view->setFocus();
    rig.view->setCurrentIndex(node);
    QTest::keyClick(rig.view.get(), Qt::Key_Right);
    QVERIFY(rig.view->isExpanded(node));
    QVERIFY(pointsDown());
    QTest::keyClick(rig.view.get(), Qt::Key_Left);
    QVERIFY(!rig.view->isExpanded(node));
    QVERIFY(pointsRight());
    QVERIFY(rig.asked().isEmpty());
}

// A node whose children could not be read says so after its name, on screen and to assistive
// technology, until its level is read again; while it is read, the node says that instead.
void TestCategoryTree::failedLevelIsMarkedOnItsNode()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.model.addCategory(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);
    const QModelIndex node = rig.find(30);
    // Counts clearly red pixels in the node's row. The magenta mark is left out because its blue
    // is 255.
    const auto redInRow = [&] {
        const QImage image = rig.render();
        const QRect row = rig.view->visualRect(node);
        int n = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            }
        return n;
    };
    // Looks for dark pixels from x = 60 on, past the end of the two-character name that starts
    // near 12. Red text does not count, so this tells the loading suffix from the failed one.
    const auto greyAfterTheName = [&] {
        const QImage image = rig.render();
        const QRect row = rig.view->visualRect(node);
        return firstDark(image, row.top() + 5, 14, 60, image.width()) >= 0;
    };
    // The baseline: neither the mark nor the bare name sets off one of the two checks.
    QCOMPARE(redInRow(), 0);
    QVERIFY(!greyAfterTheName());
    // The level fails without any press and without any record, so the marking depends on the
    // model's state and not on who asked.
    answerLevel(rig.model, 30, {}, false);
    QVERIFY(node.data(CategoryModel::FailedRole).toBool());
    QCOMPARE(node.data(Qt::DisplayRole).toString(), QStringLiteral("男装") + CategoryModel::failedSuffix());
    QVERIFY(CategoryModel::failedSuffix().contains(QStringLiteral("失败")));
    // Asking for more than 20 pixels demands actual text in red, not a stray coloured edge.
    QVERIFY(redInRow() > 20);
    QCOMPARE(rig.model.record(node).name, QStringLiteral("男装")); // the record keeps its own name

    rig.model.startLevel(30);
    QCOMPARE(node.data(Qt::DisplayRole).toString(), QStringLiteral("男装") + CategoryModel::loadingSuffix());
    // Starting the level clears the failure at once; the suffix is now the dark loading one, which
    // the next check finds.
    QCOMPARE(redInRow(), 0);
    QVERIFY(greyAfterTheName());
    // A level finished whole with no records still counts as read and takes the suffix away.
    rig.model.finishLevel(30, true);
    QCOMPARE(node.data(Qt::DisplayRole).toString(), QStringLiteral("男装"));
    QCOMPARE(redInRow(), 0);
    QVERIFY(!greyAfterTheName());
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestCategoryTree)
#include "tst_categorytree.moc"
