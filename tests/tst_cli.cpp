// tessaly-cli's reading commands against the local platform, through the real binaries.
#include "gatewayprocess.h"
#include "store/favoritesschema.h"
#include "testsigner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class TestCli : public QObject {
    Q_OBJECT
    GatewayProcess m_gateway;
    QTemporaryDir m_app;
    QTemporaryDir m_fresh;

    struct Result {
        int code = -1;
        QByteArray out, err;
    };
    Result cli(QStringList args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly-cli"),
                QStringList{QStringLiteral("--app-dir"), m_app.path()} + args);
        p.waitForFinished(60000);
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_gateway.start(), qPrintable(m_gateway.error()));
        const Result r = cli({QStringLiteral("make-app-folder"), m_app.path(), QStringLiteral("--gateway"),
                              QString::fromLatin1(m_gateway.host()), QStringLiteral("--app-key"),
                              QString::fromLatin1(GatewayProcess::appKey()), QStringLiteral("--app-secret"),
                              QString::fromLatin1(GatewayProcess::appSecret())});
        QVERIFY2(r.code == 0, r.err.constData());
    }

    // Stopped here, inside the suite, so that a sanitizer report of the gateway fails it.
    void cleanupTestCase() { m_gateway.stop(); }

    void categoriesFromThePlatform()
    {
        const Result r = cli({QStringLiteral("categories"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonArray cats = QJsonDocument::fromJson(r.out).array();
        QVERIFY(cats.size() >= 30);
        QCOMPARE(cats.first().toObject().value(QStringLiteral("parent_cid")).toString(), QStringLiteral("0"));
        const QString child = cats.first().toObject().value(QStringLiteral("cid")).toString();
        const Result sub = cli({QStringLiteral("categories"), child});
        QVERIFY2(sub.code == 0, sub.err.constData());
        QVERIFY(!sub.out.trimmed().isEmpty());
        QVERIFY(m_gateway.logLines().last().value(QStringLiteral("signature_ok")).toBool());
    }

    void itemsForAKeywordAndACategory()
    {
        const Result r = cli({QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("连 衣裙"),
                              QStringLiteral("--page"), QStringLiteral("2"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonArray items = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(items.size(), 40);
        const QJsonObject first = items.first().toObject();
        QVERIFY(first.value(QStringLiteral("title")).toString().contains(QStringLiteral("连衣裙")));
        QVERIFY(!first.value(QStringLiteral("title")).toString().contains(QStringLiteral("<span")));
        QVERIFY(first.value(QStringLiteral("pic_url"))
                    .toString()
                    .startsWith(QStringLiteral("http://") + QString::fromLatin1(m_gateway.host())));
        const QJsonObject logged = m_gateway.logLines().last();
        QVERIFY(logged.value(QStringLiteral("signature_ok")).toBool());
        QCOMPARE(logged.value(QStringLiteral("params")).toObject().value(QStringLiteral("keyword")).toString(),
                 QStringLiteral("连衣裙"));
        QCOMPARE(logged.value(QStringLiteral("params")).toObject().value(QStringLiteral("page_no")).toString(),
                 QStringLiteral("2"));
        QVERIFY(logged.value(QStringLiteral("raw_query"))
                    .toString()
                    .contains(QStringLiteral("keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99")));

        const Result byCid = cli({QStringLiteral("items"), QStringLiteral("--cid"), QStringLiteral("50010001")});
        QVERIFY2(byCid.code == 0, byCid.err.constData());
        QVERIFY(m_gateway.logLines().last().value(QStringLiteral("signature_ok")).toBool());
    }

    void aSavedPlatformAnswer()
    {
        const Result r =
            cli({QStringLiteral("items"), QStringLiteral("--from-file"),
                 QStringLiteral(TESSALY_TEST_DATA "/readers/platform_items.xml"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonArray items = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].toObject().value(QStringLiteral("cashback")).toString(), QStringLiteral("1.00"));
        QCOMPARE(items[1].toObject().value(QStringLiteral("cashback")).toString(), QStringLiteral("2.80"));
        QCOMPARE(items[0].toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("2010夏装新款 韩版连衣裙 雪纺 碎花 AB 包邮"));
    }

    void signMatchesAnIndependentSigner()
    {
        const QList<QByteArray> elements = {"app_key=1",  "&keyword=design", "&sign=", "&timestamp=2010-05-01 10:00:00",
                                            "&page_no=3", "&Zeta=a_b"};
        QStringList args{QStringLiteral("sign"), QStringLiteral("--secret"), QStringLiteral("abc")};
        for (const QByteArray& e : elements)
            args << QString::fromUtf8(e);
        const Result r = cli(args);
        QVERIFY2(r.code == 0, r.err.constData());
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], TestCall::signature(elements, "abc"));
        QVERIFY(
            lines[1].endsWith(QByteArray("&sign=" + lines[0] + "&timestamp=2010-05-01 10:00:00&page_no=3&Zeta=a_b")));
        // Without --secret the app folder's own secret is used.
        const Result own = cli({QStringLiteral("sign"), QStringLiteral("app_key=1"), QStringLiteral("&sign=")});
        QCOMPARE(own.out.split('\n').first(),
                 TestCall::signature({"app_key=1", "&sign="}, GatewayProcess::appSecret()));
    }

    // The address printed starts with the gateway as given, scheme included; without one it is plain HTTP.
    void signKeepsTheGatewayScheme_data()
    {
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("host and port") << QStringLiteral("h:1") << QByteArray("http://h:1/router/rest?");
        QTest::newRow("https") << QStringLiteral("https://h:443") << QByteArray("https://h:443/router/rest?");
        QTest::newRow("http") << QStringLiteral("http://h") << QByteArray("http://h/router/rest?");
    }
    void signKeepsTheGatewayScheme()
    {
        QFETCH(QString, gateway);
        QFETCH(QByteArray, prefix);
        const Result r =
            cli({QStringLiteral("sign"), QStringLiteral("--secret"), QStringLiteral("abc"), QStringLiteral("--gateway"),
                 gateway, QStringLiteral("app_key=1"), QStringLiteral("&sign=")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith(QByteArray(prefix + "app_key=1&sign=")), lines[1].constData());
    }

    void favouritesAsCsvAndJson()
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fav"));
            db.setDatabaseName(m_app.filePath(QStringLiteral("data/data.db")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO info VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")));
            const QVariantList values = {QStringLiteral("7"),
                                         QStringLiteral("a, \"b\""),
                                         QStringLiteral("n"),
                                         QStringLiteral("http://c"),
                                         QStringLiteral("http://s"),
                                         QStringLiteral("9.90"),
                                         QStringLiteral("1.5"),
                                         QStringLiteral("http://p"),
                                         QStringLiteral("0.42"),
                                         0,
                                         12,
                                         QStringLiteral("北京"),
                                         30};
            for (const QVariant& v : values)
                q.addBindValue(v);
            QVERIFY(q.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fav"));
        const Result csv = cli({QStringLiteral("favourites"), QStringLiteral("--csv")});
        QVERIFY2(csv.code == 0, csv.err.constData());
        QCOMPARE(csv.out, QByteArray("fid,fTitle,fNick,fClick,fShopClick,fPrice,fYongjin,fPicUrl,fFanxian,fXiaoCount,"
                                     "fCredit,fAddress,fVolume\n7,\"a, \"\"b\"\"\",n,http://c,http://s,9.90,1.5,"
                                     "http://p,0.42,0,12,北京,30\n"));
        const Result json = cli({QStringLiteral("favourites"), QStringLiteral("--json")});
        QCOMPARE(QJsonDocument::fromJson(json.out).array().size(), 1);
    }

    void outputHoldsOnlyTheCommandsOwn_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out"); // a pattern, matched whole
        QTest::addColumn<QByteArray>("err"); // a pattern, matched whole
        const QByteArray usage = "usage: tessaly-cli \\[--app-dir DIR\\] COMMAND \\.\\.\\.\n(  [^\n]+\n)+";
        QTest::newRow("help asked for") << QStringList{QStringLiteral("help")} << 0 << usage << QByteArray();
        QTest::newRow("no command") << QStringList() << 1 << QByteArray() << usage;
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 1 << QByteArray()
                                         << "tessaly-cli: unknown command frobnicate\n" + usage;
        // Draws every skin picture with fonts, and writes the favourites database.
        QTest::newRow("make-app-folder") << QStringList{QStringLiteral("make-app-folder"), m_fresh.path()} << 0
                                         << QByteArray(
                                                "wrote [^\n]+/data/site\\.ini\nwrote [^\n]+/data/skin\\.isn "
                                                "\\(82 entries, WinZip AES-256\\)\nwrote [^\n]+/data/data\\.db\n")
                                         << QByteArray();
        QTest::newRow("reading the favourites")
            << QStringList{QStringLiteral("favourites"), QStringLiteral("--csv")} << 0
            << QByteArray("fid,fTitle,fNick,fClick,fShopClick,fPrice,fYongjin,fPicUrl,fFanxian,fXiaoCount,fCredit,"
                          "fAddress,fVolume\n([^\n]*\n)*")
            << QByteArray();
        QTest::newRow("an error of its own")
            << QStringList{QStringLiteral("items")} << 1 << QByteArray() << QByteArray("[^\n]+\n");
    }
    void outputHoldsOnlyTheCommandsOwn()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // A shell without a desktop session: Qt has notices about it that are no business of the user's.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        const Result r = cli(args, env);
        QCOMPARE(r.code, code);
        const auto whole = [](const QByteArray& pattern) {
            return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)));
        };
        QVERIFY2(whole(out).match(QString::fromUtf8(r.out)).hasMatch(), r.out.constData());
        QVERIFY2(whole(err).match(QString::fromUtf8(r.err)).hasMatch(), r.err.constData());
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no query") << QStringList{QStringLiteral("items")};
        QTest::newRow("both") << QStringList{QStringLiteral("items"), QStringLiteral("--keyword"), QStringLiteral("a"),
                                             QStringLiteral("--cid"), QStringLiteral("1")};
        QTest::newRow("page 100") << QStringList{QStringLiteral("items"), QStringLiteral("--keyword"),
                                                 QStringLiteral("a"), QStringLiteral("--page"), QStringLiteral("100")};
        QTest::newRow("missing file") << QStringList{QStringLiteral("items"), QStringLiteral("--from-file"),
                                                     QStringLiteral("/nonexistent.xml")};
        QTest::newRow("unknown option") << QStringList{QStringLiteral("favourites"), QStringLiteral("--xml")};
        QTest::newRow("sign nothing") << QStringList{QStringLiteral("sign"), QStringLiteral("--secret"),
                                                     QStringLiteral("x")};
    }
    void errors()
    {
        QFETCH(QStringList, args);
        const Result r = cli(args);
        QCOMPARE(r.code, 1);
        QVERIFY(!r.err.trimmed().isEmpty());
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
