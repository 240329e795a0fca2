// The shortcuts taken for speed give what the long way gives: plain decimals read as Qt reads them,
// and a lookup through a row's position hint finds the first record with the id, whatever the hint.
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

    void hintedLookupIsExact_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("id");
        QTest::addColumn<qsizetype>("hint");
        QTest::addColumn<int>("found"); // position of the record expected, -1 for none
        const QStringList plain = {QStringLiteral("11"), QStringLiteral("22"), QStringLiteral("33")};
        QTest::newRow("right hint") << plain << QStringLiteral("22") << qsizetype(1) << 1;
        QTest::newRow("wrong hint") << plain << QStringLiteral("33") << qsizetype(0) << 2;
        QTest::newRow("hint below") << plain << QStringLiteral("11") << qsizetype(-1) << 0;
        QTest::newRow("hint beyond") << plain << QStringLiteral("33") << qsizetype(99) << 2;
        QTest::newRow("unknown id") << plain << QStringLiteral("44") << qsizetype(1) << -1;
        // With an id twice, a hint at the second record must not win over the first.
        const QStringList twice = {QStringLiteral("11"), QStringLiteral("22"), QStringLiteral("11")};
        QTest::newRow("duplicate, hint at the later") << twice << QStringLiteral("11") << qsizetype(2) << 0;
    }
    void hintedLookupIsExact()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, id);
        QFETCH(qsizetype, hint);
        QFETCH(int, found);
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        ItemStore& store = *fx.items;
        for (const QString& each : ids) {
            auto record = std::make_unique<Item>();
            record->id = each;
            store.append(std::move(record));
        }
        const Item* record = std::as_const(store).itemById(id, hint);
        if (found < 0) {
            QCOMPARE(record, nullptr);
            return;
        }
        QCOMPARE(record, &store.at(size_t(found)));
        QCOMPARE(record, store.itemById(id)); // the plain lookup agrees
        // The hint now points at the record, so the next lookup takes the short way to the same one.
        QCOMPARE(std::as_const(store).itemById(id, hint), record);
    }

    void hintSurvivesRemoval()
    {
        AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        fx.openApp();
        ItemStore& store = *fx.items;
        for (const char* each : {"11", "22", "33"}) {
            auto record = std::make_unique<Item>();
            record->id = QString::fromLatin1(each);
            store.append(std::move(record));
        }
        qsizetype hint = 2;
        store.remove(QStringLiteral("11")); // "33" moves to position 1; the hint is stale
        QCOMPARE(std::as_const(store).itemById(QStringLiteral("33"), hint), &store.at(1));
        QCOMPARE(hint, qsizetype(1));
    }
};

QTEST_GUILESS_MAIN(TestFastPaths)
#include "tst_fastpaths.moc"
