// The item model: what each role of a row says of its record, and the model's consistency through
// everything the list does to it.
#include "store/itemmodel.h"
#include "tests/appfixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using tessaly::test::AppFixture;
using tessaly::test::solidPicture;

namespace {

// Builds a full record whose title and links end in the id, so sample("42") has the title "连衣裙
// 42". Price, price before promotions and coupon amount all differ (69.00, 88.00, 19), as do
// credit and volume (7, 1234), so a role that answers from the wrong field fails its comparison.
// The coupon text carries real <b> tags because the tooltip check depends on them.
Item sample(const QString& id)
{
    Item item;
    item.id = id;
    item.title = QStringLiteral("连衣裙 ") + id;
    item.sellerNick = QStringLiteral("卖家");
    item.clickUrl = QStringLiteral("http://click.example/") + id;
    item.shopClickUrl = QStringLiteral("http://shop.example/") + id;
    item.price = QStringLiteral("69.00");
    item.priceBeforePromotions = QStringLiteral("88.00");
    item.credit = 7;
    item.volume = 1234;
    item.location = QStringLiteral("浙江 杭州");
    item.couponInfo = QStringLiteral("满69减<b>19</b>");
    item.couponAmount = QStringLiteral("19");
    item.tmall = true;
    return item;
}

// Rich text as what it shows.
QString shown(const QString& rich)
{
    // Parsing the HTML tells escaped markup from live markup: an escaped <b> comes back as literal
    // characters, while a live one would vanish and leave 满69减19. Line breaks in the HTML come
    // back as \n.
    QTextDocument document;
    document.setHtml(rich);
    return document.toPlainText();
}

} // namespace

// Each test builds its own AppFixture, so no rows, favourites or thumbnails carry over from one to
// the next. One test checks a fresh record role by role, one follows a row as its favourite and
// thumbnail change, and one runs appends, sorts, removals and a clear under Qt's model tester.
class TestItemModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before rolesTellTheRecord and then runs that test once per row added here.
    // The streamed types must match the columns exactly, hence the int() and QVariant() wrapping.
    void rolesTellTheRecord_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        // The same id that rolesTellTheRecord appends, so the expected values come from an equal
        // record.
        const Item item = sample(QStringLiteral("42"));
        QTest::newRow("display") << int(Qt::DisplayRole) << QVariant(item.title);
        QTest::newRow("id") << int(ItemModel::IdRole) << QVariant(item.id);
        QTest::newRow("title") << int(ItemModel::TitleRole) << QVariant(item.title);
        QTest::newRow("price") << int(ItemModel::PriceRole) << QVariant(item.price);
        QTest::newRow("before promotions")
            << int(ItemModel::PriceBeforePromotionsRole) << QVariant(item.priceBeforePromotions);
        QTest::newRow("seller") << int(ItemModel::SellerRole) << QVariant(item.sellerNick);
        QTest::newRow("credit") << int(ItemModel::CreditRole) << QVariant(item.credit);
        QTest::newRow("volume") << int(ItemModel::VolumeRole) << QVariant(item.volume);
        QTest::newRow("location") << int(ItemModel::LocationRole) << QVariant(item.location);
        QTest::newRow("coupon") << int(ItemModel::CouponInfoRole) << QVariant(item.couponInfo);
        QTest::newRow("coupon amount") << int(ItemModel::CouponAmountRole) << QVariant(item.couponAmount);
        QTest::newRow("Tmall") << int(ItemModel::TmallRole) << QVariant(true);
        QTest::newRow("click") << int(ItemModel::ClickUrlRole) << QVariant(item.clickUrl);
        QTest::newRow("shop") << int(ItemModel::ShopClickUrlRole) << QVariant(item.shopClickUrl);
        QTest::newRow("not kept") << int(ItemModel::FavoriteRole) << QVariant(false);
        QTest::newRow("not listed") << int(ItemModel::ListedFavoriteRole) << QVariant(false);
        QTest::newRow("thumbnail waiting")
            << int(ItemModel::ThumbnailStateRole) << QVariant(int(ItemModel::ThumbnailWaiting));
        QTest::newRow("no picture yet") << int(Qt::DecorationRole) << QVariant();
        // Written out in full rather than built from item, so a change to the title, price, seller
        // or volume in sample() has to be repeated here.
        QTest::newRow("accessible text") << int(Qt::AccessibleTextRole)
                                         << QVariant(QStringLiteral(
                                                "连衣裙 42，淘宝价：69.00，掌柜：卖家，30天销售记录：1234"));
        QTest::newRow("accessible description")
            << int(Qt::AccessibleDescriptionRole) << QVariant(QStringLiteral("去看看 (Enter)，收藏 (Ctrl+D)"));
        // A role the model doesn't know must give an invalid QVariant, not an empty string or
        // zero.
        QTest::newRow("unknown role") << int(Qt::UserRole + 999) << QVariant();
    }
    void rolesTellTheRecord()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        AppFixture fx;
        QVERIFY2(fx.open(), qPrintable(fx.error));
        fx.items->append({sample(QStringLiteral("42"))});
        QCOMPARE(fx.items->index(0).data(role), value);
    }

    // The favourite mark, the thumbnail and the tooltip follow what happens to the item.
    void rolesFollowTheItem()
    {
        AppFixture fx;
        QVERIFY2(fx.createFavoritesDatabase(), qPrintable(fx.error));
        QVERIFY2(fx.open(), qPrintable(fx.error));
        ItemModel& model = *fx.items;
        // With neither the Tmall mark nor a coupon, the tooltip has nothing to say and must be
        // empty.
        Item plain = sample(QStringLiteral("2"));
        plain.tmall = false;
        plain.couponInfo.clear();
        model.append({sample(QStringLiteral("1")), plain});
        // A plain index is enough here, since no rows are added, moved or removed after this
        // point.
        const QModelIndex first = model.index(0);
        // Markup in the coupon is the platform's text: the tooltip shows it literally.
        QCOMPARE(shown(first.data(Qt::ToolTipRole).toString()), QStringLiteral("天猫\n优惠券：满69减<b>19</b>"));
        QCOMPARE(model.index(1).data(Qt::ToolTipRole).toString(), QString());

        // Created after the append and before the favourite is added, so the count of 1 covers
        // add() and favoriteChanged() together.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        fx.favorites->add(model.item(0));
        model.favoriteChanged(QStringLiteral("1"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), first);
        QVERIFY(first.data(ItemModel::FavoriteRole).toBool());
        QVERIFY(!first.data(ItemModel::ListedFavoriteRole).toBool());
        QCOMPARE(first.data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("去看看 (Enter)，收藏 (Ctrl+D)，已收藏"));
        // No favoriteChanged() follows, yet the next reads must already show the listed state, and
        // the described action turns from 收藏 to 删除.
        fx.favorites->markListed({QStringLiteral("1")});
        QVERIFY(first.data(ItemModel::ListedFavoriteRole).toBool());
        QCOMPARE(first.data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("去看看 (Enter)，删除 (Delete)，已收藏"));

        model.setThumbnailFailed(QStringLiteral("2"));
        QCOMPARE(model.index(1).data(ItemModel::ThumbnailStateRole).toInt(), int(ItemModel::ThumbnailFailed));
        // A picture that arrives after a failure must replace the failed state. At 300 by 200, a
        // width of 80 gives a height of 200 * 80 / 300 = 53.3, hence 53.
        model.setThumbnail(QStringLiteral("2"), solidPicture(300, 200, Qt::blue));
        QCOMPARE(model.index(1).data(ItemModel::ThumbnailStateRole).toInt(), int(ItemModel::ThumbnailReady));
        const QImage thumbnail = model.index(1).data(Qt::DecorationRole).value<QImage>();
        QCOMPARE(thumbnail.size(), QSize(80, 53)); // fitted, its shape kept
        QCOMPARE(thumbnail.pixelColor(40, 26), QColor(Qt::blue));
    }

    // Every change the list makes keeps the model whole, as Qt's views expect it.
    void consistentThroughEveryChange()
    {
        AppFixture fx;
        QVERIFY2(fx.createFavoritesDatabase(), qPrintable(fx.error));
        QVERIFY2(fx.open(), qPrintable(fx.error));
        ItemModel& model = *fx.items;
        // Attached before the first append so that it sees every later change. It reports a broken
        // model rule as a test failure, and being declared after fx it is destroyed before the
        // model it watches.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<Item> page;
        for (int i = 0; i < 12; ++i) {
            Item item = sample(QString::number(i % 10)); // "0" and "1" twice
            // Credits run 0, 1, 2 and prices cycle through five values, so both contain ties.
            // Volumes fall from 100 to 89 without repeating, so an order by volume is unambiguous.
            item.credit = i % 3;
            item.volume = 100 - i;
            item.price = QString::number(i * 7 % 5) + QStringLiteral(".50");
            page << item;
        }
        model.append(page);
        QCOMPARE(model.rowCount(), 12);
        // Must be persistent: a plain QModelIndex would not follow its record through the sorts.
        // Row 11 holds the record with i = 11, so its volume is 100 - 11 = 89, the lowest, and the
        // last sort brings it to row 0.
        QPersistentModelIndex eleventh(model.index(11));
        model.sort(0, Qt::DescendingOrder);
        model.sort(1, Qt::AscendingOrder);
        model.sort(2, Qt::AscendingOrder);
        QCOMPARE(eleventh.data(ItemModel::VolumeRole).toInt(), 89); // it followed its row
        QCOMPARE(eleventh.row(), 0);
        // An id listed twice: both of its rows take the picture.
        model.setThumbnail(QStringLiteral("1"), solidPicture(80, 80, Qt::red));
        int ready = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            ready += model.index(row).data(ItemModel::ThumbnailStateRole).toInt() == ItemModel::ThumbnailReady;
        QCOMPARE(ready, 2);
        model.setThumbnailFailed(QStringLiteral("5"));
        model.favoriteChanged(QStringLiteral("3"));
        // By rising volume, the "0" with volume 90 stands at row 1 and the one with volume 100 at
        // row 11. One call removes one row, so 11 remain.
        QVERIFY(model.remove(QStringLiteral("0")));
        QVERIFY(!model.remove(QStringLiteral("nothing")));
        QCOMPARE(model.rowCount(), 11);
        // Column -1 brings back the order of listing, which shows which duplicate was removed: ids
        // 0 to 9, then the second "1".
        model.sort(-1);
        // The first "0" on screen went (listed second); the one listed first stayed.
        QCOMPARE(model.item(0).id, QStringLiteral("0"));
        QCOMPARE(model.item(9).id, QStringLiteral("9"));
        QCOMPARE(model.item(10).id, QStringLiteral("1"));
        model.append({sample(QStringLiteral("new"))});
        QCOMPARE(model.rowOf(QStringLiteral("new")), 11);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        // Sorting an empty model must be harmless, and the page appended afterwards must arrive
        // whole, repeated ids included.
        model.sort(1);
        model.append(page);
        QCOMPARE(model.rowCount(), 12);
    }
};

QTEST_MAIN(TestItemModel)
#include "tst_itemmodel.moc"
