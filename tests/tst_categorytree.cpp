#include "tests/appfixture.h"
#include "views/categorytree.h"

#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

using tessaly::test::AppFixture;
using tessaly::test::solidPicture;

namespace {

const QColor markColour(255, 0, 255);
const QColor hotColour(254, 240, 183);
const QColor selectedColour(187, 228, 255);

Category makeCategory(const QString& cid, const QString& name, const QString& isParent = QStringLiteral("true"))
{
    Category c;
    c.cid = cid;
    c.name = name;
    c.isParent = isParent;
    return c;
}

struct Press {
    QString cid;
    Qt::MouseButton button;
    bool doubleClick;
};

// A tree on a real archive whose "class_1" is a 6 x 6 magenta square.
struct TreeRig {
    AppFixture app;
    std::unique_ptr<QTreeView> view;
    std::unique_ptr<CategoryTree> tree;
    QList<Press> presses;

    bool open(bool withMark = true, const QImage& mark = solidPicture(6, 6, markColour))
    {
        if (withMark)
            app.addPicture(QStringLiteral("class_1.png"), mark);
        if (!app.open())
            return false;
        view = std::make_unique<QTreeView>();
        view->resize(202, 400);
        tree = std::make_unique<CategoryTree>(view.get(), app.skin->archive());
        tree->setPressHandler([this](const QModelIndex& node, Qt::MouseButton button, bool doubleClick) {
            presses << Press{tree->record(node).cid, button, doubleClick};
        });
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    QImage render()
    {
        QCoreApplication::processEvents();
        QImage image(view->viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        view->viewport()->render(&image);
        return image;
    }

    QModelIndex find(int cid) const { return tree->findCategoryNode(cid); }
};

// The first x in [from, to) where a pixel of the band is dark grey to black (text), or -1.
int firstDark(const QImage& image, int top, int height, int from, int to)
{
    for (int x = from; x < to; ++x)
        for (int y = top; y < top + height; ++y) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) < 110 && qGreen(p) < 110 && qBlue(p) < 110)
                return x;
        }
    return -1;
}

int countMark(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == markColour;
    return n;
}

} // namespace

class TestCategoryTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addUnderTheRequestedParent();
    void findIsPreOrder_data();
    void findIsPreOrder();
    void recordAndLoadedFlag();
    void rowsDrawTheirOwnIndentation_data();
    void rowsDrawTheirOwnIndentation();
    void hoverAndSelectionColours();
    void pressesGoToTheHandler();
    void noParentMarkPicture();
    void markTurnsWhileTheNodeIsOpen();
    void failedLevelIsMarkedOnItsNode();
    void removeChildren_data();
    void removeChildren();
};

void TestCategoryTree::addUnderTheRequestedParent()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);
    // The parent is the one asked for, whatever the record's own parent_cid says.
    Category child = makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙"), QStringLiteral("false"));
    child.parentCid = QStringLiteral("30");
    const QModelIndex added = rig.tree->addCategoryNode(child, 16);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("1624"), QStringLiteral("连衣裙")), 16);
    // An unknown parent puts the node on the top level, after the others.
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("50"), QStringLiteral("其他")), 777);

    QStandardItemModel& model = rig.tree->model();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(rig.tree->record(model.index(0, 0)).cid, QStringLiteral("16"));
    QCOMPARE(rig.tree->record(model.index(1, 0)).cid, QStringLiteral("30"));
    QCOMPARE(rig.tree->record(model.index(2, 0)).cid, QStringLiteral("50"));
    const QModelIndex women = model.index(0, 0);
    QCOMPARE(model.rowCount(women), 2);
    QCOMPARE(added, model.index(0, 0, women));
    QCOMPARE(rig.tree->record(model.index(1, 0, women)).name, QStringLiteral("连衣裙"));
    QCOMPARE(model.rowCount(model.index(1, 0)), 0);
    QVERIFY(!rig.view->isExpanded(women)); // new nodes start collapsed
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
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("1"), QStringLiteral("A")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("5"), QStringLiteral("B")), 1);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("5"), QStringLiteral("C")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("9"), QStringLiteral("D")), 5);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("012"), QStringLiteral("E")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("x7"), QStringLiteral("F")), 0);

    const QModelIndex found = rig.find(cid);
    QCOMPARE(found.isValid(), !name.isEmpty());
    if (found.isValid())
        QCOMPARE(rig.tree->record(found).name, name);
    // D went under B, the first node with cid 5.
    QCOMPARE(rig.tree->record(rig.find(9).parent()).name, QStringLiteral("B"));
}

void TestCategoryTree::recordAndLoadedFlag()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    Category record = makeCategory(QStringLiteral("16"), QStringLiteral("女装"));
    record.parentCid = QStringLiteral("0");
    const QModelIndex node = rig.tree->addCategoryNode(record, 0);
    QVERIFY(!rig.tree->record(node).loaded);
    rig.tree->setLoaded(node);
    const Category copy = rig.tree->record(node);
    QVERIFY(copy.loaded);
    QCOMPARE(copy.cid, record.cid);
    QCOMPARE(copy.parentCid, record.parentCid);
    QCOMPARE(copy.name, record.name);
    QCOMPARE(copy.isParent, record.isParent);
    QCOMPARE(rig.tree->record(QModelIndex()).cid, QString());

    rig.tree->addCategoryNode(makeCategory(QStringLiteral("17"), QStringLiteral("x")), 16);
    rig.tree->toggle(node);
    QVERIFY(rig.view->isExpanded(node));
    rig.tree->toggle(node);
    QVERIFY(!rig.view->isExpanded(node));
}

void TestCategoryTree::rowsDrawTheirOwnIndentation_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("pictureX");
    QTest::addColumn<int>("textX");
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
    QCOMPARE(CategoryTree::pictureX(level), pictureX);
    QCOMPARE(CategoryTree::textX(level), textX);

    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    // A chain of parents down to the level, then a sibling without children ("True" is no "true").
    for (int l = 0; l <= level; ++l)
        rig.tree->addCategoryNode(makeCategory(QString::number(l + 1), QStringLiteral("目录")), l);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("99"), QStringLiteral("目录"), QStringLiteral("True")),
                              level);
    rig.view->expandAll();
    const QModelIndex node = rig.find(level + 1);
    const QModelIndex leaf = rig.find(99);
    QCOMPARE(CategoryTree::levelOf(node), level);
    const QImage image = rig.render();
    const QRect row = rig.view->visualRect(node);
    QCOMPARE(row.height(), 24);

    // The mark at (picture x, 7) at its own size.
    QCOMPARE(image.pixelColor(pictureX, row.top() + 7), markColour);
    QCOMPARE(image.pixelColor(pictureX + 5, row.top() + 12), markColour);
    QVERIFY(image.pixelColor(pictureX - 1, row.top() + 7) != markColour);
    QVERIFY(image.pixelColor(pictureX, row.top() + 6) != markColour);
    // The name from text x.
    const int first = firstDark(image, row.top() + 5, 14, 0, 120);
    QVERIFY2(first >= textX && first <= textX + 3, qPrintable(QString::number(first)));

    const QRect leafRow = rig.view->visualRect(leaf);
    QCOMPARE(CategoryTree::levelOf(leaf), level);
    QCOMPARE(leafRow.top(), row.bottom() + 1);
    QCOMPARE(countMark(image, leafRow), 0);
    const int leafFirst = firstDark(image, leafRow.top() + 5, 14, 0, 120);
    QVERIFY(leafFirst >= textX && leafFirst <= textX + 3);
}

void TestCategoryTree::hoverAndSelectionColours()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("1"), QStringLiteral("A")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("2"), QStringLiteral("B")), 0);
    const QRect first = rig.view->visualRect(rig.find(1));
    const QRect second = rig.view->visualRect(rig.find(2));
    const QPoint inFirst(150, first.top() + 2), inSecond(150, second.top() + 2);

    rig.tree->categoryMouseMove(first.center());
    QImage image = rig.render();
    QCOMPARE(image.pixelColor(inFirst), hotColour);
    QVERIFY(image.pixelColor(inSecond) != hotColour);

    // Leaving the tree keeps the hover; the next move over the tree takes it along.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(rig.view->viewport(), &leave);
    QCOMPARE(rig.render().pixelColor(inFirst), hotColour);
    rig.tree->categoryMouseMove(second.center());
    image = rig.render();
    QVERIFY(image.pixelColor(inFirst) != hotColour);
    QCOMPARE(image.pixelColor(inSecond), hotColour);

    // Selected and hot: the selection colour.
    rig.view->selectionModel()->setCurrentIndex(rig.find(2), QItemSelectionModel::ClearAndSelect);
    QCOMPARE(rig.render().pixelColor(inSecond), selectedColour);

    // Over empty space there is no hot row.
    rig.tree->categoryMouseMove(QPoint(150, 300));
    QVERIFY(!rig.tree->hotRow().isValid());
    rig.view->clearSelection();
    QVERIFY(rig.render().pixelColor(inSecond) != hotColour);
}

void TestCategoryTree::pressesGoToTheHandler()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    const QModelIndex parent = rig.tree->addCategoryNode(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙")), 16);
    QWidget* viewport = rig.view->viewport();
    const QPoint onParent = rig.view->visualRect(parent).center();
    const QPoint onMen = rig.view->visualRect(rig.find(30)).center();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, onParent);
    QCOMPARE(rig.presses.size(), 1);
    QCOMPARE(rig.presses[0].cid, QStringLiteral("16"));
    QCOMPARE(rig.presses[0].button, Qt::LeftButton);
    QVERIFY(!rig.presses[0].doubleClick);
    QVERIFY(rig.view->selectionModel()->isSelected(parent));

    // The second press of a double-click; the tree itself neither expands nor collapses.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, onParent);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, onParent);
    QCOMPARE(rig.presses.size(), 2);
    QVERIFY(rig.presses[1].doubleClick);
    QVERIFY(!rig.view->isExpanded(parent));

    // Any button presses and selects; single selection.
    QTest::mouseClick(viewport, Qt::RightButton, {}, onMen);
    QTest::mouseClick(viewport, Qt::MiddleButton, {}, onMen);
    QCOMPARE(rig.presses.size(), 4);
    QCOMPARE(rig.presses[2].button, Qt::RightButton);
    QCOMPARE(rig.presses[3].button, Qt::MiddleButton);
    QCOMPARE(rig.presses[3].cid, QStringLiteral("30"));
    QCOMPARE(rig.view->selectionModel()->selectedIndexes(), QModelIndexList{rig.find(30)});

    // Over empty space nothing happens.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(100, 350));
    QCOMPARE(rig.presses.size(), 4);
    QCOMPARE(rig.view->selectionModel()->selectedIndexes(), QModelIndexList{rig.find(30)});
}

void TestCategoryTree::noParentMarkPicture()
{
    TreeRig rig;
    QVERIFY2(rig.open(false), qPrintable(rig.app.error));
    QVERIFY(rig.tree->parentMark().isNull());
    const QModelIndex node = rig.tree->addCategoryNode(makeCategory(QStringLiteral("1"), QStringLiteral("目录")), 0);
    const QImage image = rig.render();
    const QRect row = rig.view->visualRect(node);
    const int first = firstDark(image, row.top() + 5, 14, 0, 120);
    QVERIFY(first >= 12 && first <= 15); // the name where it always is
}

// The mark points along its top row while the node is closed; open, it is turned a quarter clockwise,
// and the top row becomes the right-hand column. The tree opens and closes on its own keys.
void TestCategoryTree::markTurnsWhileTheNodeIsOpen()
{
    QImage mark = solidPicture(6, 6, QColor(0, 128, 0));
    for (int x = 0; x < 6; ++x)
        mark.setPixelColor(x, 0, markColour);
    TreeRig rig;
    QVERIFY2(rig.open(true, mark), qPrintable(rig.app.error));
    const QModelIndex node = rig.tree->addCategoryNode(makeCategory(QStringLiteral("16"), QStringLiteral("女装")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("1623"), QStringLiteral("半身裙")), 16);
    const int x = CategoryTree::pictureX(0);
    const auto pointsRight = [&] {
        const QImage image = rig.render();
        const int top = rig.view->visualRect(node).top() + 7;
        return image.pixelColor(x, top) == markColour && image.pixelColor(x + 5, top + 5) != markColour;
    };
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
}

// A node whose children could not be read says so after its name, on screen and to assistive
// technology, until the mark is cleared.
void TestCategoryTree::failedLevelIsMarkedOnItsNode()
{
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    const QModelIndex node = rig.tree->addCategoryNode(makeCategory(QStringLiteral("30"), QStringLiteral("男装")), 0);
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
    QCOMPARE(redInRow(), 0);
    rig.tree->setFailed(node, true);
    QVERIFY(node.data(CategoryTree::FailedRole).toBool());
    QCOMPARE(node.data(Qt::DisplayRole).toString(), QStringLiteral("男装") + CategoryTree::failedSuffix());
    QVERIFY(CategoryTree::failedSuffix().contains(QStringLiteral("失败")));
    QVERIFY(redInRow() > 20);
    QCOMPARE(rig.tree->record(node).name, QStringLiteral("男装")); // the record keeps its own name
    rig.tree->setFailed(node, false);
    QCOMPARE(node.data(Qt::DisplayRole).toString(), QStringLiteral("男装"));
    QCOMPARE(redInRow(), 0);
}

void TestCategoryTree::removeChildren_data()
{
    QTest::addColumn<int>("parent");
    QTest::addColumn<QStringList>("left"); // names in pre-order
    QTest::newRow("a node's children") << 16 << QStringList{QStringLiteral("A"), QStringLiteral("C")};
    QTest::newRow("the whole tree") << 0 << QStringList{};
    QTest::newRow("a cid no node has") << 77
                                       << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
}

void TestCategoryTree::removeChildren()
{
    QFETCH(int, parent);
    QFETCH(QStringList, left);
    TreeRig rig;
    QVERIFY2(rig.open(), qPrintable(rig.app.error));
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("16"), QStringLiteral("A")), 0);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("1623"), QStringLiteral("B")), 16);
    rig.tree->addCategoryNode(makeCategory(QStringLiteral("30"), QStringLiteral("C")), 0);
    rig.tree->removeChildren(parent);
    QStringList names;
    QStandardItemModel& model = rig.tree->model();
    for (int row = 0; row < model.rowCount(); ++row) {
        names << rig.tree->record(model.index(row, 0)).name;
        for (int child = 0; child < model.rowCount(model.index(row, 0)); ++child)
            names << rig.tree->record(model.index(child, 0, model.index(row, 0))).name;
    }
    QCOMPARE(names, left);
}

QTEST_MAIN(TestCategoryTree)
#include "tst_categorytree.moc"
