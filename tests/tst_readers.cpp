#include "api/categoryquery.h"
#include "api/itemquery.h"
#include "api/xmltext.h"

#include <QtTest>
#include <pugixml.hpp>

namespace {

struct RecordingSink : ItemSink {
    QStringList events;
    std::vector<std::unique_ptr<Item>> records;
    std::vector<ThumbnailRequest> requests;
    void beginList() override { events << QStringLiteral("begin"); }
    void addNode(const QString& id) override { events << QStringLiteral("node ") + id; }
    void addItem(std::unique_ptr<Item> r, ThumbnailRequest p) override
    {
        events << QStringLiteral("item ") + r->id;
        records.push_back(std::move(r));
        requests.push_back(std::move(p));
    }
    void endList() override { events << QStringLiteral("end"); }
};

QByteArray fixture(const QString& name)
{
    QFile f(QStringLiteral(TESSALY_TEST_DATA "/readers/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void load(pugi::xml_document& doc, const QString& name)
{
    const QByteArray bytes = fixture(name);
    QVERIFY2(!bytes.isEmpty(), qPrintable(name));
    QVERIFY(doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void parse(pugi::xml_document& doc, const QByteArray& xml)
{
    QVERIFY(doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())));
}

} // namespace

class TestReaders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Today's material search: opaque ids, the rate in hundredths of a percent, protocol-relative
    // links taking the gateway's scheme, a coupon's link opened in place of the plain one.
    void tbkItemAnswer()
    {
        pugi::xml_document doc;
        load(doc, QStringLiteral("tbk_items.xml"));
        RecordingSink sink;
        readItems(doc, sink, QStringLiteral("https"));
        // The item without an id has no row and no record.
        QCOMPARE(sink.events,
                 QStringList({"begin", "node 2mEWkDqXf9tqY3Yh8xAbcd-Rs4Lwz5Ab", "item 2mEWkDqXf9tqY3Yh8xAbcd-Rs4Lwz5Ab",
                              "node Qx7_Lm0PZ", "item Qx7_Lm0PZ", "end"}));
        const Item& coupon = *sink.records[0];
        QCOMPARE(coupon.title, QStringLiteral("雪纺连衣裙 夏季新款"));
        QCOMPARE(coupon.sellerNick, QStringLiteral("韩都衣舍旗舰店")); // the shop's title before the nick
        QCOMPARE(coupon.price, QStringLiteral("71.40"));
        QCOMPARE(coupon.commission, 11.07); // 71.40 × 15.5 %, in cents
        QCOMPARE(coupon.cashBack, 3.10);    // 11.07 / 3.57
        QCOMPARE(coupon.volume, 2538);
        QCOMPARE(coupon.location, QStringLiteral("浙江 杭州"));
        QCOMPARE(coupon.pictureUrl, QStringLiteral("https://img.example.com/bao/uploaded/i1/a.jpg"));
        QCOMPARE(coupon.clickUrl, QStringLiteral("https://uland.example.com/coupon/edetail?e=xyz"));
        QCOMPARE(coupon.couponInfo, QStringLiteral("满299元减20元"));
        QVERIFY(coupon.tmall);
        QCOMPARE(coupon.credit, 0); // the platform no longer tells a seller's credit
        QCOMPARE(sink.requests[0].id, coupon.id);
        QCOMPARE(sink.requests[0].pictureUrl, coupon.pictureUrl);

        const Item& plain = *sink.records[1];
        QCOMPARE(plain.sellerNick, QStringLiteral("xiaodian")); // no shop title: the nick
        QCOMPARE(plain.commission, 0.27);                       // 19.90 × 1.35 % = 0.26865
        QCOMPARE(plain.clickUrl, QStringLiteral("https://s.click.example.com/t?e=def"));
        QCOMPARE(plain.pictureUrl, QStringLiteral("https://img.example.com/c.jpg"));
        QVERIFY(plain.couponInfo.isEmpty());
        QVERIFY(!plain.tmall);
        QVERIFY(plain.location.isEmpty());

        // Over plain HTTP (the local gateway) the same links take that scheme.
        RecordingSink local;
        readItems(doc, local, QStringLiteral("http"));
        QCOMPARE(local.records[0].get()->pictureUrl, QStringLiteral("http://img.example.com/bao/uploaded/i1/a.jpg"));
        QCOMPARE(local.records[1].get()->pictureUrl, QStringLiteral("https://img.example.com/c.jpg"));

        // One SDK models the XML answer's items under a longer element name: they are read the same.
        parse(
            doc,
            fixture(QStringLiteral("tbk_items.xml")).replace("map_data>", "taobao_tbk_dg_material_optional_map_data>"));
        RecordingSink longer;
        readItems(doc, longer, QStringLiteral("https"));
        QCOMPARE(longer.events, sink.events);
        QCOMPARE(longer.records[0].get()->clickUrl, coupon.clickUrl);
    }

    // A refusal and an empty search read as no list at all; the refusal's words reach the list's note.
    void tbkRefusalAndNothingFound()
    {
        pugi::xml_document doc;
        parse(doc, "<error_response><code>15</code><msg>Remote service error</msg><sub_code>-4003</sub_code>"
                   "<sub_msg>\u5546\u54c1ID\u5df2\u5931\u6548</sub_msg></error_response>");
        RecordingSink sink;
        readItems(doc, sink, QStringLiteral("https"));
        QVERIFY(sink.events.isEmpty());
        QCOMPARE(errorAnswerText(doc), QStringLiteral("Remote service error (\u5546\u54c1ID\u5df2\u5931\u6548)"));

        parse(doc, "<tbk_dg_material_optional_response><total_results>0</total_results>"
                   "</tbk_dg_material_optional_response>");
        RecordingSink none;
        readItems(doc, none, QStringLiteral("https"));
        QVERIFY(none.events.isEmpty());
    }

    void platformItemAnswer()
    {
        pugi::xml_document doc;
        load(doc, QStringLiteral("platform_items.xml"));
        RecordingSink sink;
        readItems(doc, sink);
        QCOMPARE(sink.events, QStringList({"begin", "node 4508735126", "item 4508735126", "node 5870312288",
                                           "item 5870312288", "end"}));
        const Item& a = *sink.records[0];
        QCOMPARE(a.title, QStringLiteral("2010夏装新款 韩版连衣裙 雪纺 碎花 AB 包邮"));
        QCOMPARE(a.sellerNick, QStringLiteral("韩都衣舍旗舰店"));
        QCOMPARE(a.location, QStringLiteral("浙江 杭州"));
        QCOMPARE(a.price, QStringLiteral("71.40"));
        QCOMPARE(a.commission, 3.57);
        QCOMPARE(a.cashBack, 1.0);
        QCOMPARE(a.credit, 16);
        QCOMPARE(a.volume, 2538);
        QCOMPARE(a.salesCount, 0);
        QCOMPARE(a.clickUrl,
                 QStringLiteral("http://s.click.taobao.com/t_8?e=7HZ6jHSTbIQ%2BEZtxIEwaPa4oRo0%3D&p=mm_12345678_0_0"));
        QCOMPARE(sink.requests[0].id, QStringLiteral("4508735126"));
        QCOMPARE(sink.requests[0].pictureUrl, a.pictureUrl);
        const Item& b = *sink.records[1];
        // Characters outside the old code page survive.
        QCOMPARE(b.title, QStringLiteral("连衣裙女 €欧洲站 𠀀"));
        QCOMPARE(b.credit, 0);
        QCOMPARE(b.volume, 0);
        QCOMPARE(QString::number(b.cashBack, 'f', 2), QStringLiteral("2.80"));
    }

    void errorAnswerAddsNothing()
    {
        pugi::xml_document doc;
        load(doc, QStringLiteral("error.xml"));
        RecordingSink sink;
        readItems(doc, sink);
        QVERIFY(sink.events.isEmpty());
        int categories = 0;
        readCategories(doc, [&](std::unique_ptr<Category>) { ++categories; });
        QCOMPARE(categories, 0);
    }

    void itemsWithoutIdOrPicture()
    {
        pugi::xml_document doc;
        parse(doc, "<r><taobaoke_items><taobaoke_item><title>no id</title><commission>abc</commission></taobaoke_item>"
                   "<other/><taobaoke_item><num_iid>7</num_iid><NUM_IID>8</NUM_IID></taobaoke_item></taobaoke_items>"
                   "<taobaoke_items/></r>");
        RecordingSink sink;
        readItems(doc, sink);
        QCOMPARE(sink.events, QStringList({"begin", "item ", "node 7", "item 7", "end", "begin", "end"}));
        QCOMPARE(sink.records[0]->commission, 0.0);
        QCOMPARE(sink.records[0]->cashBack, 0.0);
        QCOMPARE(sink.requests[1].pictureUrl, QString());
    }

    void cashBack_data()
    {
        QTest::addColumn<double>("commission");
        QTest::addColumn<double>("expected");
        QTest::newRow("3.57") << 3.57 << 1.0;
        QTest::newRow("10.00") << 10.0 << 280 * 0.01;
        QTest::newRow("0") << 0.0 << 0.0;
        QTest::newRow("one cent") << 0.0357 << 0.01;
        QTest::newRow("rounds down") << 0.0178 << 0.0;
    }
    void cashBack()
    {
        QFETCH(double, commission);
        QFETCH(double, expected);
        QCOMPARE(cashBackOf(commission), expected);
    }

    void titleCleanUp_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("clean");
        QTest::newRow("markup") << QStringLiteral("a<span class=H>b</span>c") << QStringLiteral("abc");
        QTest::newRow("escaped amp") << QStringLiteral("A&amp;B") << QStringLiteral("AB");
        QTest::newRow("case kept") << QStringLiteral("<SPAN class=H>x") << QStringLiteral("<SPAN class=H>x");
    }
    void titleCleanUp()
    {
        QFETCH(QString, raw);
        QFETCH(QString, clean);
        QCOMPARE(cleanTitle(raw), clean);
    }

    void fortyItemsInOrder()
    {
        QByteArray xml = "<?xml version=\"1.0\"?><taobaoke_items_get_response><taobaoke_items list=\"true\">";
        for (int i = 0; i < 40; ++i)
            xml += "<taobaoke_item><num_iid>" + QByteArray::number(1000 + i) + "</num_iid><pic_url>http://p/" +
                   QByteArray::number(i) + ".jpg</pic_url></taobaoke_item>";
        xml += "</taobaoke_items><total_results>40</total_results></taobaoke_items_get_response><!--c-->";
        pugi::xml_document doc;
        parse(doc, xml);
        RecordingSink sink;
        readItems(doc, sink);
        QCOMPARE(sink.records.size(), size_t(40));
        QCOMPARE(sink.events.count(QStringLiteral("begin")), 1);
        for (int i = 0; i < 40; ++i) {
            QCOMPARE(sink.records[size_t(i)]->id, QString::number(1000 + i));
            QCOMPARE(sink.requests[size_t(i)].pictureUrl, QStringLiteral("http://p/%1.jpg").arg(i));
        }
    }

    void categories()
    {
        pugi::xml_document doc;
        load(doc, QStringLiteral("platform_itemcats.xml"));
        std::vector<std::unique_ptr<Category>> cats;
        readCategories(doc, [&](std::unique_ptr<Category> c) { cats.push_back(std::move(c)); });
        QCOMPARE(cats.size(), size_t(3));
        QCOMPARE(cats[0]->cid, QStringLiteral("16"));
        QCOMPARE(cats[0]->name, QStringLiteral("女装/女士精品"));
        QCOMPARE(cats[0]->isParent, QStringLiteral("true"));
        QCOMPARE(cats[0]->loaded, false);
        QCOMPARE(cats[2]->isParent, QString());            // missing element stays empty
        QCOMPARE(cats[2]->parentCid, QStringLiteral("7")); // the later element wins
    }

    void twoCategoryLists()
    {
        pugi::xml_document doc;
        parse(doc, "<r><item_cats><item_cat><cid>1</cid></item_cat><x/><item_cat><cid>2</cid></item_cat></item_cats>"
                   "<item_cats/><item_cats><item_cat><cid>3</cid></item_cat></item_cats></r>");
        QStringList cids;
        readCategories(doc, [&](std::unique_ptr<Category> c) { cids << c->cid; });
        QCOMPARE(cids, QStringList({"1", "2", "3"}));
    }

    void cidToInt_data()
    {
        QTest::addColumn<QString>("cid");
        QTest::addColumn<int>("value");
        QTest::newRow("0") << QStringLiteral("0") << 0;
        QTest::newRow("50008165") << QStringLiteral("50008165") << 50008165;
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("text") << QStringLiteral("12a") << 0;
    }
    void cidToInt()
    {
        QFETCH(QString, cid);
        QFETCH(int, value);
        QCOMPARE(cidAsInt(cid), value);
    }
};

QTEST_GUILESS_MAIN(TestReaders)
#include "tst_readers.moc"
