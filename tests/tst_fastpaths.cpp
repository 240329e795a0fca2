// The shortcuts taken for speed give what the long way gives: plain decimals read as Qt reads them,
// and the item model's index by id names the row a walk through the rows finds.
#include "store/numbers.h"
#include "tests/appfixture.h"

#include <QTest>

#include <cmath>
#include <cstring>

using tessaly::test::AppFixture;

class TestFastPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plainDecimalMatchesQt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        for (const char* t : {"71.40", "3", "0", "0.5", "3.57", "10.00", "0.1", "2.675", "123456789.123456789",
                              "99999999999999999999999999999999", "4503599627370497.5"})
            QTest::newRow(t) << QString::fromLatin1(t) << true;
        // Everything else is left to Qt: signs, exponents, blanks, leading zeros, bare points, words.
        for (const char* t : {"", "05", "00.5", ".5", "5.", "1.2.3", "1e3", "+1", "-1", " 1", "1 ", "1,000", "n/a",
                              "inf", "999999999999999999999999999999999"})
            QTest::newRow(*t ? t : "empty") << QString::fromLatin1(t) << false;
        QTest::newRow("full-width digits") << QStringLiteral("１２") << false;
    }
    void plainDecimalMatchesQt()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        double value = -1;
        QCOMPARE(parsePlainDecimal(text, value), plain);
        if (!plain)
            return;
        bool ok = false;
        const double qt = text.toDouble(&ok);
        QVERIFY(ok);
        // Bit for bit: both must give the correctly rounded double.
        QVERIFY(std::memcmp(&value, &qt, sizeof value) == 0);
    }

    void plainWholeNumberMatchesRounding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        for (const char* t : {"0", "3", "0.5", "0.49", "12.5", "12.49", "12.50", "12.99", "71.40", "999999999.99",
                              "999999999", "1.05", "2.5"})
            QTest::newRow(t) << QString::fromLatin1(t) << true;
        // Three decimals, ten whole digits, leading zeros, signs and the like go the long way.
        for (const char* t : {"", "2.675", "1234567890", "05", ".5", "5.", "1.2.3", "-1", "+1", " 1", "1e3", "n/a"})
            QTest::newRow(*t ? t : "empty") << QString::fromLatin1(t) << false;
    }
    void plainWholeNumberMatchesRounding()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        qint32 whole = -1;
        QCOMPARE(plainWholeNumber(text, whole), plain);
        if (plain)
            QCOMPARE(whole, qint32(std::round(text.toDouble())));
    }

    // The model finds a row by id through an index it keeps beside the rows; after appends, removals
    // and sorts it must still name the first row with the id, as a walk through the rows does.
    void firstRowLookupIsExact_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("removed"); // removed first, when not empty
        QTest::addColumn<int>("sortColumn");  // sorted by it (descending) afterwards, unless -2
        const QStringList plain = {"11", "22", "33"};
        const QStringList twice = {"11", "22", "11", "33"};
        QTest::newRow("as listed") << plain << QString() << -2;
        QTest::newRow("after a removal") << plain << QStringLiteral("11") << -2;
        QTest::newRow("id twice") << twice << QString() << -2;
        QTest::newRow("id twice, first removed") << twice << QStringLiteral("11") << -2;
        QTest::newRow("sorted") << twice << QString() << 2;
        QTest::newRow("removed, then sorted") << twice << QStringLiteral("22") << 2;
        QTest::newRow("sorted back") << twice << QStringLiteral("11") << -1;
    }
    void firstRowLookupIsExact()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, removed);
        QFETCH(int, sortColumn);
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        ItemModel& model = *fx.items;
        QList<Item> records;
        for (int i = 0; i < ids.size(); ++i) {
            Item record;
            record.id = ids[i];
            record.volume = i;
            records << record;
        }
        model.append(records);
        if (!removed.isEmpty())
            QVERIFY(model.remove(removed));
        if (sortColumn != -2)
            model.sort(sortColumn, Qt::DescendingOrder);
        for (const QString& id : ids + QStringList{QStringLiteral("44")}) {
            int walked = -1;
            for (int row = 0; row < model.rowCount() && walked < 0; ++row)
                if (model.item(row).id == id)
                    walked = row;
            QCOMPARE(model.rowOf(id), walked);
            QCOMPARE(model.itemById(id), walked < 0 ? nullptr : &model.item(walked));
        }
    }
};

QTEST_GUILESS_MAIN(TestFastPaths)
#include "tst_fastpaths.moc"
