// The item records on screen and the favourites table.
#include "store/errors.h"
#include "store/inifile.h"
#include "tests/appfixture.h"
#include "tests/errorof.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using tessaly::test::AppFixture;
using tessaly::test::errorOf;
using tessaly::test::pictureBytes;
using tessaly::test::solidPicture;

namespace {

// What favouritesLeaveNoLock does to the table before a second connection tries to write. The
// values pass through the test table as plain ints, since the "operation" column is an int, and
// are cast back for the switch.
enum class FavoritesOp { AddAgain, AddNew, Delete, List, ListStopped };

// Fills in just an id and a title; an empty title becomes "title " plus the id, so "2" gives
// "title 2". Tests set the other fields they check. The caller owns the item, and append({*item})
// hands the list a copy.
std::unique_ptr<Item> makeItem(const QString& id, const QString& title = {})
{
    auto r = std::make_unique<Item>();
    r->id = id;
    r->title = title.isEmpty() ? QStringLiteral("title ") + id : title;
    return r;
}

} // namespace

class TestFavorites : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void itemLookups()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        // Two rows share the id "1", told apart by title, with "2" between them. This shows which
        // duplicate a lookup or a removal picks.
        fx.items->append({*makeItem(QStringLiteral("1"), QStringLiteral("first"))});
        fx.items->append({*makeItem(QStringLiteral("2"))});
        fx.items->append({*makeItem(QStringLiteral("1"), QStringLiteral("second"))});
        QCOMPARE(fx.items->itemById(QStringLiteral("1"))->title, QStringLiteral("first"));
        QVERIFY(!fx.items->itemById(QStringLiteral("3")));
        QVERIFY(!fx.items->remove(QStringLiteral("9")));
        QCOMPARE(fx.items->rowCount(), 3);
        // One call takes out one row, the first with that id: three rows become two and the lookup
        // then finds "second". Finding "2" afterwards shows that the rows which moved up are still
        // reached by their own ids.
        QVERIFY(fx.items->remove(QStringLiteral("1")));
        QCOMPARE(fx.items->rowCount(), 2);
        QCOMPARE(fx.items->itemById(QStringLiteral("1"))->title, QStringLiteral("second"));
        QCOMPARE(fx.items->itemById(QStringLiteral("2"))->id, QStringLiteral("2"));
        // Marks are a set of ids kept apart from the table: this test makes no favourites
        // database, and a repeated id ("5") is accepted.
        fx.favorites->markListed({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("5")});
        QVERIFY(fx.favorites->isListed(QStringLiteral("6")));
        QVERIFY(!fx.favorites->isListed(QStringLiteral("7")));
        fx.favorites->clearListed();
        QVERIFY(!fx.favorites->isListed(QStringLiteral("6")));
    }

    void favourites()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        QVERIFY2(fx.createFavoritesDatabase(), qPrintable(fx.error));
        fx.openApp();
        // Quotes, Chinese text and, below, a piece of SQL as the seller's name. Pasted unescaped
        // into a statement they would break or change it, so they have to come back character for
        // character.
        auto r = makeItem(QStringLiteral("100"), QStringLiteral("O'Neil \"quoted\" 连衣裙"));
        r->sellerNick = QStringLiteral("seller'; DROP TABLE info; --");
        r->commission = 12.5;
        r->cashBack = cashBackProbe();
        r->credit = 11;
        r->volume = 321;
        r->price = QStringLiteral("88.00");
        fx.items->append({*r});
        fx.favorites->add(*fx.items->itemById(QStringLiteral("100")));
        QCOMPARE(fx.messages, QStringList({QStringLiteral("提示|收藏商品成功！")}));
        fx.favorites->add(*fx.items->itemById(QStringLiteral("100"))); // already there: not stored again, said so
        QCOMPARE(fx.messages,
                 (QStringList{QStringLiteral("提示|收藏商品成功！"), QStringLiteral("提示|该商品已在收藏夹中")}));
        std::vector<std::unique_ptr<Item>> rows;
        // read hands over one owned item per stored row, and the callback moves it into the
        // vector. A single row here confirms that the second add stored nothing.
        fx.favorites->read([&](std::unique_ptr<Item> row) { rows.push_back(std::move(row)); });
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0]->title, QStringLiteral("O'Neil \"quoted\" 连衣裙"));
        QCOMPARE(rows[0]->sellerNick, QStringLiteral("seller'; DROP TABLE info; --"));
        QCOMPARE(rows[0]->commission, 12.5);
        QCOMPARE(rows[0]->cashBack, cashBackProbe());
        QCOMPARE(rows[0]->credit, 11);
        QCOMPARE(rows[0]->volume, 321);
        QCOMPARE(rows[0]->price, QStringLiteral("88.00"));

        QVERIFY(fx.favorites->isStored(QStringLiteral("100")));
        // "10" is the beginning of the stored "100", so this fails if ids are matched by prefix
        // instead of whole.
        QVERIFY(!fx.favorites->isStored(QStringLiteral("10")));
        // A successful remove drops the mark as well as the stored row. The mark is set by hand
        // here so that there is one to lose; missingDatabaseFailsEachOperation checks that a
        // failed remove keeps it.
        fx.favorites->markListed({QStringLiteral("100")});
        fx.favorites->remove(QStringLiteral("100"));
        QVERIFY(fx.favorites->listedIds().isEmpty());
        QVERIFY(!fx.favorites->isStored(QStringLiteral("100")));
        rows.clear();
        fx.favorites->read([&](std::unique_ptr<Item> row) { rows.push_back(std::move(row)); });
        QVERIFY(rows.empty());
    }

    void favouritesLeaveNoLock_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("adding a stored item again") << int(FavoritesOp::AddAgain);
        QTest::newRow("adding a new item") << int(FavoritesOp::AddNew);
        QTest::newRow("deleting") << int(FavoritesOp::Delete);
        QTest::newRow("listing") << int(FavoritesOp::List);
        QTest::newRow("listing stopped by its caller") << int(FavoritesOp::ListStopped);
    }
    void favouritesLeaveNoLock()
    {
        QFETCH(int, operation);
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        QVERIFY2(fx.createFavoritesDatabase(), qPrintable(fx.error));
        fx.openApp();
        // Three items are on screen but just "1" and "2" get stored, which leaves "3" for AddNew,
        // "1" for AddAgain and "2" for Delete. Two stored rows also mean that a listing stopped at
        // the first still has one to come.
        for (const char* id : {"1", "2", "3"})
            fx.items->append({*makeItem(QString::fromLatin1(id))});
        fx.favorites->add(*fx.items->itemById(QStringLiteral("1")));
        fx.favorites->add(*fx.items->itemById(QStringLiteral("2")));
        switch (FavoritesOp(operation)) {
        case FavoritesOp::AddAgain:
            fx.favorites->add(*fx.items->itemById(QStringLiteral("1")));
            break;
        case FavoritesOp::AddNew:
            fx.favorites->add(*fx.items->itemById(QStringLiteral("3")));
            break;
        case FavoritesOp::Delete:
            fx.favorites->remove(QStringLiteral("2"));
            break;
        case FavoritesOp::List:
            fx.favorites->read([](std::unique_ptr<Item>) {});
            break;
        case FavoritesOp::ListStopped:
            // The exception leaves read in the middle of its result. A query not ended on that
            // path would keep its read lock on the file, and the write below would fail.
            QVERIFY_THROWS_EXCEPTION(TessalyError, fx.favorites->read([](std::unique_ptr<Item>) {
                throw TessalyError(QStringLiteral("stop"));
            }));
            break;
        }
        // Another program (a second client, a backup) writes at once; it would wait for our
        // read lock and give up, and its short wait keeps a failure quick.
        const QString name = QStringLiteral("other-program");
        // The outcome and the error text are carried out of the block, so that the connection is
        // closed and removed before a failed check can return from the test.
        bool written = false;
        QString why;
        {
            // The connection and its query live in an inner block because removeDatabase must run
            // after the last object using that connection is gone.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(fx.appPath + QStringLiteral("data/data.db"));
            other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=50"));
            QSqlQuery q(other);
            written = other.open() && q.exec(QStringLiteral("INSERT INTO info (fid) VALUES ('written elsewhere')"));
            why = q.lastError().text() + other.lastError().text();
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(name);
        QVERIFY2(written, qPrintable(why));
        QCOMPARE(fx.countFavoriteRows(QStringLiteral("written elsewhere")), 1);
    }

    void favouritesDecimalTextAndNonNumbers()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        QVERIFY2(fx.createFavoritesDatabase(), qPrintable(fx.error));
        fx.openApp();
        auto r = makeItem(QStringLiteral("5"));
        r->commission = 0.35;
        fx.items->append({*r});
        fx.favorites->add(*fx.items->itemById(QStringLiteral("5")));
        // The app is closed first, so the probe connection reads and changes the file with nothing
        // else holding it open.
        fx.closeApp();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
            db.setDatabaseName(fx.appPath + QStringLiteral("data/data.db"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT fYongjin, fFanxian FROM info")));
            QVERIFY(q.next());
            // The amount reads back as "0.35", without the stray digits of a binary fraction, and
            // the cash back this test leaves unset reads as "0".
            QCOMPARE(q.value(0).toString(), QStringLiteral("0.35"));
            QCOMPARE(q.value(1).toString(), QStringLiteral("0"));
            // A commission that is no number must not lose the row or make the listing fail: after
            // the app opens again the row is still there and its commission reads as 0.0.
            QVERIFY(q.exec(QStringLiteral("UPDATE info SET fYongjin = 'abc'")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        fx.openApp();
        std::vector<std::unique_ptr<Item>> rows;
        fx.favorites->read([&](std::unique_ptr<Item> row) { rows.push_back(std::move(row)); });
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0]->commission, 0.0);
    }

    void missingDatabaseFailsEachOperation()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        fx.items->append({*makeItem(QStringLiteral("1"))});
        QVERIFY_THROWS_EXCEPTION(TessalyError, fx.favorites->add(*fx.items->itemById(QStringLiteral("1"))));
        // The failed add must not have announced a success.
        QVERIFY(fx.messages.isEmpty());
        QVERIFY(!fx.favorites->isStored(QStringLiteral("1"))); // no marks, and no error at every paint
        fx.favorites->markListed({QStringLiteral("1")});
        QVERIFY_THROWS_EXCEPTION(TessalyError, fx.favorites->remove(QStringLiteral("1")));
        QCOMPARE(fx.favorites->listedIds().size(), 1); // a failed delete keeps the id
        QVERIFY_THROWS_EXCEPTION(TessalyError, fx.favorites->read([](std::unique_ptr<Item>) {}));
        // SQLite by default makes a missing file when it opens one, which would quietly turn a
        // missing database into an empty one.
        QVERIFY(!QFileInfo::exists(fx.appPath + QStringLiteral("data/data.db"))); // never created
    }

    // What today's rows show beside the first thirteen columns is kept, in columns added at the end of
    // a file the previous version wrote; that version's own queries still work on the file after.
    void keptRowsShowWhatTheyShowedAndOldFilesStillWork()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        const QString path = fx.appPath + QStringLiteral("data/data.db");
        const QString oldInsert = QStringLiteral(
            "INSERT INTO info (fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, fFanxian, "
            "fXiaoCount, fCredit, fAddress, fVolume) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const auto oldVersion = [&](const std::function<void(QSqlDatabase&)>& work) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                work(db);
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("old"));
        };
        // Adds a row through the thirteen-column insert, binding the values in the order of
        // oldInsert. An empty QVariant is stored as NULL; the price "30.00" is what the final loop
        // looks for in these rows.
        const auto oldRow = [&](QSqlDatabase& db, const QString& id) {
            QSqlQuery q(db);
            QVERIFY(q.prepare(oldInsert));
            for (const QVariant& v :
                 {QVariant(id), QVariant(QStringLiteral("old ") + id), QVariant(QStringLiteral("n")), QVariant(),
                  QVariant(), QVariant(QStringLiteral("30.00")), QVariant(), QVariant(), QVariant(), QVariant(1),
                  QVariant(2), QVariant(), QVariant(3)})
                q.addBindValue(v);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        };
        // The file as the previous version made and filled it.
        oldVersion([&](QSqlDatabase& db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral(
                "CREATE TABLE info (fid TEXT, fTitle TEXT, fNick TEXT, fClick TEXT, fShopClick TEXT, fPrice TEXT, "
                "fYongjin TEXT, fPicUrl TEXT, fFanxian TEXT, fXiaoCount INTEGER, fCredit INTEGER, fAddress TEXT, "
                "fVolume INTEGER)")));
            oldRow(db, QStringLiteral("7001"));
        });

        fx.openApp();
        // This item has values in the fields that the old table has no columns for, so adding it
        // shows whether they are kept.
        auto kept = makeItem(QStringLiteral("tb-Ab12"));
        kept->price = QStringLiteral("88.00");
        kept->priceBeforePromotions = QStringLiteral("128.00");
        kept->couponInfo = QStringLiteral("满69减19");
        kept->couponAmount = QStringLiteral("19");
        kept->tmall = true;
        fx.favorites->add(*kept);
        fx.closeApp();

        // The previous version reads the file and keeps a row of its own in it.
        oldVersion([&](QSqlDatabase& db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, "
                                          "fFanxian, fXiaoCount, fCredit, fAddress, fVolume FROM info")));
            QStringList ids;
            while (q.next())
                ids << q.value(0).toString();
            QCOMPARE(ids, (QStringList{QStringLiteral("7001"), QStringLiteral("tb-Ab12")}));
            // Ends the SELECT before the same connection inserts the next row and asks for the
            // column list.
            q.finish();
            oldRow(db, QStringLiteral("7002"));
            // The new columns are at the end, after the first thirteen in their order.
            QVERIFY(q.exec(QStringLiteral("PRAGMA table_info(info)")));
            QStringList columns;
            while (q.next())
                columns << q.value(1).toString();
            // mid(12) starts at the thirteenth column, fVolume, so the comparison shows exactly
            // four columns after it.
            QCOMPARE(columns.mid(12),
                     (QStringList{QStringLiteral("fVolume"), QStringLiteral("fTmall"), QStringLiteral("fPriceBefore"),
                                  QStringLiteral("fCoupon"), QStringLiteral("fCouponAmount")}));
        });

        fx.openApp();
        std::vector<std::unique_ptr<Item>> rows;
        fx.favorites->read([&](std::unique_ptr<Item> row) { rows.push_back(std::move(row)); });
        QCOMPARE(rows.size(), size_t(3));
        for (const auto& row : rows) {
            const bool isKept = row->id == kept->id;
            QCOMPARE(row->tmall, isKept);
            // In rows 7001 and 7002 the added columns hold nothing, which has to read as an empty
            // string; QCOMPARE treats a null and an empty QString as equal.
            QCOMPARE(row->priceBeforePromotions, isKept ? kept->priceBeforePromotions : QString());
            QCOMPARE(row->couponInfo, isKept ? kept->couponInfo : QString());
            QCOMPARE(row->couponAmount, isKept ? kept->couponAmount : QString());
            QCOMPARE(row->price, isKept ? kept->price : QStringLiteral("30.00"));
        }
    }

    // A new file has the same columns, in the same order, as one the previous version wrote and this
    // one opened.
    void newFileHasEveryColumn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.db"));
        // The table is made by the static createDatabase before the object is used; the test above
        // shows that add does not make a missing file.
        Favorites::createDatabase(path);
        Favorites favorites(path);
        favorites.add(*makeItem(QStringLiteral("1")));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlRecord record = db.record(QStringLiteral("info"));
            QStringList columns;
            for (int i = 0; i < record.count(); ++i)
                columns << record.fieldName(i);
            // Thirteen columns of the old layout and the four added ones.
            QCOMPARE(columns.size(), 17);
            QCOMPARE(columns.last(), QStringLiteral("fCouponAmount"));
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT fTmall, fCoupon FROM info")) && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
            QVERIFY(q.value(1).isNull()); // what the row did not tell is stored as nothing
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    }

private:
    // The one value both stored and expected as cash back. Like 12.5 it is exact in binary, so
    // comparing for equality is sound.
    static double cashBackProbe() { return 3.5; }
};

QTEST_GUILESS_MAIN(TestFavorites)
#include "tst_favorites.moc"
