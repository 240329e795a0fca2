#include "api/categoryquery.h"
#include "api/classicdialect.h"
#include "api/itemquery.h"
#include "api/tbkdialect.h"
#include "api/xmltext.h"
#include "store/numbers.h"
#include "store/webaddress.h"

#include <QRegularExpression>
#include <QtTest>
#include <pugixml.hpp>

#include <array>
#include <limits>

Q_DECLARE_METATYPE(PlatformResult::Outcome)
Q_DECLARE_METATYPE(PlatformRefusal::Kind)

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

// Text nested that many elements deep: "head", the elements opened, "deep", the elements closed, "tail".
// Deep enough that a walk spending one call frame a level overflows the stack.
QByteArray nestedText(int depth)
{
    QByteArray xml = "head";
    xml.reserve(depth * 7 + 16);
    for (int i = 0; i < depth; ++i)
        xml += "<e>";
    xml += "deep";
    for (int i = 0; i < depth; ++i)
        xml += "</e>";
    return xml + "tail";
}
constexpr int kDeep = 200000;

// An answer of count items, ids 1000 and on, in either dialect; the classic one spreads them over
// lists of perList items.
QByteArray manyItems(bool tbk, int count, int perList)
{
    QByteArray xml = tbk ? "<tbk_dg_material_optional_upgrade_response><result_list>" : "<taobaoke_items_get_response>";
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(1000 + i);
        const QByteArray picture = "http://host" + id + ".example/p.jpg";
        if (tbk) {
            xml += "<map_data><item_id>" + id + "</item_id><item_basic_info><pict_url>" + picture +
                   "</pict_url></item_basic_info></map_data>";
        } else {
            if (i % perList == 0)
                xml += "<taobaoke_items>";
            xml += "<taobaoke_item><num_iid>" + id + "</num_iid><pic_url>" + picture + "</pic_url></taobaoke_item>";
            if (i % perList == perList - 1 || i == count - 1)
                xml += "</taobaoke_items>";
        }
    }
    return xml +
           (tbk ? "</result_list></tbk_dg_material_optional_upgrade_response>" : "</taobaoke_items_get_response>");
}

// A material search answer of one item: its id and the insides of its three objects.
QByteArray tbkAnswer(const QByteArray& basic, const QByteArray& prices, const QByteArray& publish,
                     const QByteArray& id = "Qx7a-Hk9J")
{
    return "<tbk_dg_material_optional_upgrade_response><result_list list=\"true\"><map_data><item_id>" + id +
           "</item_id><item_basic_info>" + basic + "</item_basic_info><price_promotion_info>" + prices +
           "</price_promotion_info><publish_info>" + publish +
           "</publish_info></map_data></result_list></tbk_dg_material_optional_upgrade_response>";
}

// A promotion path of the given entries: title, text, amount.
QByteArray promotionPath(const QList<std::array<const char*, 3>>& entries)
{
    QByteArray xml = "<final_promotion_path_list list=\"true\">";
    for (const auto& [title, desc, fee] : entries)
        xml += QByteArray("<final_promotion_path_map_data><promotion_title>") + title +
               "</promotion_title><promotion_desc>" + desc + "</promotion_desc><promotion_fee>" + fee +
               "</promotion_fee></final_promotion_path_map_data>";
    return xml + "</final_promotion_path_list>";
}

} // namespace

class TestReaders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Today's material search: opaque ids, the fields in nested objects, protocol-relative links
    // taking the gateway's scheme, a coupon's link opened in place of the plain one.
    void tbkItemAnswer()
    {
        pugi::xml_document doc;
        load(doc, QStringLiteral("tbk_items.xml"));
        const TbkDialect tbk;
        RecordingSink sink;
        TbkDialect().readItems(doc, sink, QStringLiteral("https"));
        // The item without an id has no row and no record.
        QCOMPARE(sink.events,
                 QStringList({"begin", "node 2mEWkDqXf9tqY3Yh8xAbcd-Rs4Lwz5Ab", "item 2mEWkDqXf9tqY3Yh8xAbcd-Rs4Lwz5Ab",
                              "node Qx7_Lm0PZ", "item Qx7_Lm0PZ", "end"}));
        const Item& coupon = *sink.records[0];
        QCOMPARE(coupon.title, QStringLiteral("雪纺连衣裙 夏季新款"));
        QCOMPARE(coupon.sellerNick, QStringLiteral("韩都衣舍旗舰店"));
        QCOMPARE(coupon.price, QStringLiteral("71.40"));                  // what the buyer pays
        QCOMPARE(coupon.priceBeforePromotions, QStringLiteral("129.00")); // the list price, struck through
        QCOMPARE(coupon.commission, 11.07);                               // as the answer gives it
        QCOMPARE(coupon.cashBack, 3.10);                                  // 11.07 / 3.57
        QCOMPARE(coupon.volume, 2538);
        QCOMPARE(coupon.location, QStringLiteral("浙江 杭州"));
        QCOMPARE(coupon.pictureUrl, QStringLiteral("https://img.example.com/bao/uploaded/i1/a.jpg"));
        QCOMPARE(coupon.clickUrl, QStringLiteral("https://uland.example.com/coupon/edetail?e=xyz"));
        QCOMPARE(coupon.shopClickUrl,
                 QStringLiteral("https://store.taobao.com/shop/view_shop.htm?user_number_id=1234567"));
        QCOMPARE(coupon.couponInfo, QStringLiteral("满69减19"));
        QCOMPARE(coupon.couponAmount, QStringLiteral("19"));
        QVERIFY(coupon.tmall);
        QCOMPARE(coupon.credit, 0); // the platform no longer tells a seller's credit
        QCOMPARE(sink.requests[0].id, coupon.id);
        QCOMPARE(sink.requests[0].pictureUrl, coupon.pictureUrl);
        // Its pictures are fetched in a size the picture servers answer for them.
        QCOMPARE(thumbnailAddress(sink.requests[0].pictureUrl, sink.requests[0].sizeSuffix),
                 QStringLiteral("https://img.example.com/bao/uploaded/i1/a.jpg_310x310.jpg"));
        QCOMPARE(sink.requests[0].sizeSuffix, TbkDialect().thumbnailSuffix()); // for a favourite's too

        const Item& plain = *sink.records[1];
        QVERIFY(plain.sellerNick.isEmpty());
        QCOMPARE(plain.commission, 0.27);               // 19.90 × 1.35 % = 0.26865
        QVERIFY(plain.priceBeforePromotions.isEmpty()); // nothing above the price paid: nothing struck
        QCOMPARE(plain.clickUrl, QStringLiteral("https://s.click.example.com/t?e=def"));
        QCOMPARE(plain.pictureUrl, QStringLiteral("https://img.example.com/c.jpg"));
        QVERIFY(plain.couponInfo.isEmpty());
        QVERIFY(plain.shopClickUrl.isEmpty()); // no seller id: no shop to open
        QVERIFY(!plain.tmall);
        QVERIFY(plain.location.isEmpty());

        // An account on a plain-HTTP router still gets the marketplace's links over https.
        RecordingSink plainRouter;
        TbkDialect().readItems(doc, plainRouter, QStringLiteral("http://router.example.com:8080"));
        QCOMPARE(plainRouter.records[0].get()->pictureUrl, coupon.pictureUrl);
        QCOMPARE(plainRouter.records[0].get()->clickUrl, coupon.clickUrl);
        QCOMPARE(plainRouter.records[1].get()->clickUrl, plain.clickUrl);
        // Links to the gateway itself (the demo's pictures and pages) keep the gateway's scheme; the
        // same host on another port is another server.
        RecordingSink demo;
        TbkDialect().readItems(doc, demo, QStringLiteral("http://img.example.com"));
        QCOMPARE(demo.records[0].get()->pictureUrl, QStringLiteral("http://img.example.com/bao/uploaded/i1/a.jpg"));
        QCOMPARE(demo.records[0].get()->clickUrl, coupon.clickUrl);
        RecordingSink otherPort;
        TbkDialect().readItems(doc, otherPort, QStringLiteral("http://img.example.com:8080"));
        QCOMPARE(otherPort.records[0].get()->pictureUrl, coupon.pictureUrl);

        // One SDK models the XML answer's items under a longer element name: they are read the same.
        parse(doc, fixture(QStringLiteral("tbk_items.xml"))
                       .replace("<map_data>", "<taobao_tbk_dg_material_optional_upgrade_map_data>")
                       .replace("</map_data>", "</taobao_tbk_dg_material_optional_upgrade_map_data>"));
        RecordingSink longer;
        TbkDialect().readItems(doc, longer, QStringLiteral("https"));
        QCOMPARE(longer.events, sink.events);
        QCOMPARE(longer.records[0].get()->clickUrl, coupon.clickUrl);
    }

    // One item's row from the answer's objects: the price paid and the one before promotions, the
    // coupon among the promotions, the commission given or worked out, the link opened, the shop.
    void tbkItemFields_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("coupon");
        QTest::addColumn<QString>("couponAmount");
        QTest::addColumn<double>("commission");
        QTest::addColumn<QString>("clickUrl");
        QTest::addColumn<QString>("shop");
        QTest::addColumn<bool>("tmall");
        const QByteArray links = "<click_url>//c.example/t</click_url><coupon_share_url>//u.example/c"
                                 "</coupon_share_url>";
        const QByteArray rate = "<income_rate>10.00</income_rate>";
        const QString click = QStringLiteral("https://c.example/t");
        const QString couponLink = QStringLiteral("https://u.example/c");
        const QString shop = QStringLiteral("https://store.taobao.com/shop/view_shop.htm?user_number_id=77");
        const QByteArray seller = "<seller_id>77</seller_id><user_type>1</user_type>";

        QTest::newRow("coupon") << tbkAnswer(seller,
                                             "<zk_final_price>88.00</zk_final_price><final_promotion_price>69.00"
                                             "</final_promotion_price>" +
                                                 promotionPath({{"商品券", "满69减19", "19.00"}}),
                                             rate + links)
                                << "69.00"
                                << "88.00"
                                << "满69减19"
                                << "19" << 6.9 << couponLink << shop << true;
        QTest::newRow("no coupon")
            << tbkAnswer(seller,
                         "<zk_final_price>50.00</zk_final_price><final_promotion_price>50.00</final_promotion_price>",
                         rate + "<click_url>//c.example/t</click_url>")
            << "50.00"
            << ""
            << ""
            << "" << 5.0 << click << shop << true;
        // A coupon link without a coupon among the promotions opens the plain link.
        QTest::newRow("coupon link, no coupon")
            << tbkAnswer("<user_type>0</user_type>", "<final_promotion_price>50.00</final_promotion_price>",
                         rate + links)
            << "50.00"
            << ""
            << ""
            << "" << 5.0 << click << "" << false;
        QTest::newRow("a promotion that is no coupon")
            << tbkAnswer("<user_type>3</user_type>",
                         "<zk_final_price>40.00</zk_final_price><final_promotion_price>35.00</final_promotion_price>" +
                             promotionPath({{"单品直降", "直降5元", "5.00"}}),
                         rate + links)
            << "35.00"
            << "40.00"
            << ""
            << "" << 3.5 << click << "" << false;
        QTest::newRow("a cut and a coupon")
            << tbkAnswer(seller,
                         "<zk_final_price>120.00</zk_final_price><final_promotion_price>95.00</final_promotion_price>" +
                             promotionPath({{"跨店满减", "每200减20", "5.00"}, {"店铺券", "满100减20", "20.00"}}),
                         "<income_rate>20.00</income_rate><income_info><commission_amount>19.00</commission_amount>"
                         "</income_info>" +
                             links)
            << "95.00"
            << "120.00"
            << "满100减20"
            << "20" << 19.0 << couponLink << shop << true;
        QTest::newRow("commission given")
            << tbkAnswer("", "<final_promotion_price>100.00</final_promotion_price>",
                         "<income_rate>30.00</income_rate><income_info><commission_rate>30.00</commission_rate>"
                         "<commission_amount>12.34</commission_amount></income_info>")
            << "100.00"
            << ""
            << ""
            << "" << 12.34 << ""
            << "" << false;
        QTest::newRow("commission worked out, rounded to cents")
            << tbkAnswer("", "<final_promotion_price>19.90</final_promotion_price>", "<income_rate>15.55</income_rate>")
            << "19.90"
            << ""
            << ""
            << "" << 3.09 << ""
            << "" << false; // 3.09445
        QTest::newRow("only the price before promotions")
            << tbkAnswer("", "<zk_final_price>12.50</zk_final_price>", rate) << "12.50"
            << ""
            << ""
            << "" << 1.25 << ""
            << "" << false;
        QTest::newRow("only an id") << tbkAnswer("", "", "") << ""
                                    << ""
                                    << ""
                                    << "" << 0.0 << ""
                                    << "" << false;
        QTest::newRow("a seller id that is no number") << tbkAnswer("<seller_id>77; x</seller_id>", "", "") << ""
                                                       << ""
                                                       << ""
                                                       << "" << 0.0 << ""
                                                       << "" << false;
        QTest::newRow("a coupon without its text")
            << tbkAnswer("",
                         "<final_promotion_price>9.00</final_promotion_price>" + promotionPath({{"商品券", "", ""}}),
                         links)
            << "9.00"
            << ""
            << "商品券"
            << "" << 0.0 << couponLink << "" << false;
    }
    void tbkItemFields()
    {
        QFETCH(QByteArray, answer);
        pugi::xml_document doc;
        parse(doc, answer);
        RecordingSink sink;
        TbkDialect().readItems(doc, sink, QStringLiteral("https"));
        QCOMPARE(sink.records.size(), size_t(1));
        const Item& item = *sink.records[0];
        QCOMPARE(item.id, QStringLiteral("Qx7a-Hk9J"));
        QTEST(item.price, "price");
        QTEST(item.priceBeforePromotions, "before");
        QTEST(item.couponInfo, "coupon");
        QTEST(item.couponAmount, "couponAmount");
        QTEST(item.commission, "commission");
        QCOMPARE(item.cashBack, cashBackOf(item.commission));
        QTEST(item.clickUrl, "clickUrl");
        QTEST(item.shopClickUrl, "shop");
        QTEST(item.tmall, "tmall");
    }

    // The platform's answers that are no list, as the dialect reads them: nothing found is no
    // refusal, flow control carries how long to wait, a missing permission names the method.
    void tbkRefusals_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<PlatformResult::Outcome>("outcome");
        QTest::addColumn<PlatformRefusal::Kind>("kind");
        QTest::addColumn<qint64>("waitSeconds");
        QTest::addColumn<QString>("method");
        const auto error = [](const char* code, const char* msg, const char* subCode,
                              const char* subMsg) -> QByteArray {
            QByteArray xml = QByteArray("<error_response><code>") + code + "</code><msg>" + msg + "</msg>";
            if (*subCode)
                xml += QByteArray("<sub_code>") + subCode + "</sub_code>";
            if (*subMsg)
                xml += QByteArray("<sub_msg>") + subMsg + "</sub_msg>";
            return xml + "<request_id>3x9</request_id></error_response>";
        };
        using O = PlatformResult::Outcome;
        using K = PlatformRefusal::Kind;
        const QString search = QStringLiteral("taobao.tbk.dg.material.optional.upgrade");
        QTest::newRow("nothing found") << error("15", "Remote service error", "50001", "无结果") << O::NothingFound
                                       << K::Other << qint64(0) << "";
        QTest::newRow("nothing found, sub_msg only")
            << error("15", "Remote service error", "", "无结果") << O::NothingFound << K::Other << qint64(0) << "";
        QTest::newRow("nothing found, sub_code only")
            << error("15", "Remote service error", "50001", "") << O::NothingFound << K::Other << qint64(0) << "";
        QTest::newRow("an empty answer") << QByteArray("<tbk_dg_material_optional_upgrade_response><total_results>0"
                                                       "</total_results></tbk_dg_material_optional_upgrade_response>")
                                         << O::NothingFound << K::Other << qint64(0) << "";
        QTest::newRow("flow control") << error("7", "App Call Limited", "accesscontrol.limited-by-app-access-count",
                                               "This ban will last for 12 more seconds")
                                      << O::Refused << K::FlowControl << qint64(12) << search;
        QTest::newRow("flow control, one second")
            << error("7", "App Call Limited", "", "This ban will last for 1 more second") << O::Refused
            << K::FlowControl << qint64(1) << search;
        // Every digit of the count is read: a ten-digit one is not cut to its last nine.
        QTest::newRow("flow control, ten digits")
            << error("7", "App Call Limited", "accesscontrol.limited-by-app-access-count",
                     "This ban will last for 1234567890 more seconds")
            << O::Refused << K::FlowControl << qint64(1234567890) << search;
        QTest::newRow("flow control, too long to count")
            << error("7", "App Call Limited", "", "This ban will last for 99999999999999999999999 more seconds")
            << O::Refused << K::FlowControl << PlatformRefusal::kLongestWaitSaid << search;
        QTest::newRow("flow control, no time said")
            << error("7", "App Call Limited", "", "") << O::Refused << K::FlowControl << qint64(0) << search;
        QTest::newRow("missing permission")
            << error("11", "Insufficient isv permissions", "isv.permission-api-package-limit", "scope ( x )")
            << O::Refused << K::Permission << qint64(0) << search;
        QTest::newRow("another refusal") << error("15", "Remote service error", "-4003", "商品ID已失效") << O::Refused
                                         << K::Other << qint64(0) << search;
        QTest::newRow("a bad signature") << error("25", "Invalid signature", "", "") << O::Refused << K::Other
                                         << qint64(0) << search;
    }
    void tbkRefusals()
    {
        QFETCH(QByteArray, answer);
        pugi::xml_document doc;
        parse(doc, answer);
        const PlatformResult result = TbkDialect().itemResult(doc, QStringLiteral("https"));
        QTEST(result.outcome, "outcome");
        QVERIFY(result.items().isEmpty());
        QTEST(result.refusal.kind, "kind");
        QTEST(result.refusal.waitSeconds, "waitSeconds");
        QTEST(result.refusal.method, "method");
        // The refusal's words reach the list's note; a category level is refused by its own method's name.
        if (result.outcome == PlatformResult::Outcome::Refused) {
            QCOMPARE(result.refusal.text(), errorAnswerText(doc));
            QCOMPARE(TbkDialect().categoryResult(doc).refusal.method, QStringLiteral("taobao.itemcats.get"));
        }
        // The classic methods meet the same flow control, and read it the same way.
        if (result.refusal.kind == PlatformRefusal::Kind::FlowControl) {
            const PlatformRefusal classic = ClassicDialect().itemResult(doc, QStringLiteral("https")).refusal;
            QCOMPARE(classic.kind, PlatformRefusal::Kind::FlowControl);
            QCOMPARE(classic.waitSeconds, result.refusal.waitSeconds);
        }
    }

    void platformItemAnswer()
    {
        pugi::xml_document doc;
        load(doc, QStringLiteral("platform_items.xml"));
        RecordingSink sink;
        ClassicDialect().readItems(doc, sink, QStringLiteral("https"));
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
        for (const PlatformApi api : {PlatformApi::Classic, PlatformApi::Tbk}) {
            RecordingSink sink;
            makePlatformDialect(api)->readItems(doc, sink, QStringLiteral("https"));
            QVERIFY(sink.events.isEmpty());
        }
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
        ClassicDialect().readItems(doc, sink, QStringLiteral("https"));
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
        // Cents of the quotient overflow: no cash-back rather than an infinite one.
        QTest::newRow("1e308") << 1e308 << 0.0;
        QTest::newRow("largest double") << std::numeric_limits<double>::max() << 0.0;
    }
    void cashBack()
    {
        QFETCH(double, commission);
        QFETCH(double, expected);
        QCOMPARE(cashBackOf(commission), expected);
    }

    // A number that is not finite, or a commission that overflows on its way to a cash-back, reads as
    // missing: 0, in either dialect and in the favourites' stored values.
    void nonFiniteNumbersReadAsMissing_data()
    {
        QTest::addColumn<bool>("tbk");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<double>("commission");
        QTest::addColumn<double>("cashBack");
        const auto classic = [](const char* commission) -> QByteArray {
            return QByteArray("<r><taobaoke_items><taobaoke_item><num_iid>1</num_iid><commission>") + commission +
                   "</commission></taobaoke_item></taobaoke_items></r>";
        };
        const auto tbk = [](const char* price, const char* rate) -> QByteArray {
            return tbkAnswer("", QByteArray("<final_promotion_price>") + price + "</final_promotion_price>",
                             QByteArray("<income_rate>") + rate + "</income_rate>", "x");
        };
        QTest::newRow("classic 1e308") << false << classic("1e308") << 0.0 << 0.0;
        QTest::newRow("classic inf") << false << classic("inf") << 0.0 << 0.0;
        QTest::newRow("classic -inf") << false << classic("-inf") << 0.0 << 0.0;
        QTest::newRow("classic nan") << false << classic("nan") << 0.0 << 0.0;
        QTest::newRow("classic 1e309") << false << classic("1e309") << 0.0 << 0.0;
        QTest::newRow("classic 7.14") << false << classic("7.14") << 7.14 << 2.0;
        QTest::newRow("tbk product overflows") << true << tbk("1e308", "100") << 0.0 << 0.0;
        QTest::newRow("tbk infinite price") << true << tbk("inf", "1") << 0.0 << 0.0;
        QTest::newRow("tbk nan rate") << true << tbk("10", "nan") << 0.0 << 0.0;
        QTest::newRow("tbk 714 at 10 %") << true << tbk("71.40", "10") << 7.14 << 2.0;
    }
    void nonFiniteNumbersReadAsMissing()
    {
        QFETCH(bool, tbk);
        QFETCH(QByteArray, answer);
        QFETCH(double, commission);
        QFETCH(double, cashBack);
        pugi::xml_document doc;
        parse(doc, answer);
        RecordingSink sink;
        makePlatformDialect(tbk ? PlatformApi::Tbk : PlatformApi::Classic)
            ->readItems(doc, sink, QStringLiteral("https"));
        QCOMPARE(sink.records.size(), size_t(1));
        QCOMPARE(sink.records[0]->commission, commission);
        QCOMPARE(sink.records[0]->cashBack, cashBack);
    }

    // The favourites keep numbers as text; the text of an infinity is no number.
    void storedNumbersThatAreNotFinite_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("number");
        QTest::addColumn<double>("value");
        for (const char* t : {"inf", "-inf", "Infinity", "nan", "1e309", "-1e309", " inf "})
            QTest::newRow(t) << QString::fromLatin1(t) << false << 0.0;
        QTest::newRow("1e308") << QStringLiteral("1e308") << true << 1e308;
        QTest::newRow("0.42") << QStringLiteral("0.42") << true << 0.42;
        QTest::newRow("-1.5") << QStringLiteral("-1.5") << true << -1.5;
    }
    void storedNumbersThatAreNotFinite()
    {
        QFETCH(QString, text);
        QFETCH(bool, number);
        QFETCH(double, value);
        bool ok = !number;
        QCOMPARE(readDecimal(text, &ok), value);
        QCOMPARE(ok, number);
        QCOMPARE(decimalOrZero(text), value);
    }

    // Text is gathered from every level below an element, in document order, however deep it goes.
    void textInDocumentOrder_data()
    {
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<QString>("text");
        QTest::newRow("siblings and levels") << QByteArray("a<b>b<c>c</c>d</b>e<f/>g<h><i/></h>") << "abcdeg";
        QTest::newRow("character data and comments") << QByteArray("<![CDATA[<x>]]><b><!--c-->y</b>z") << "<x>yz";
        QTest::newRow("only elements") << QByteArray("<b><c/></b><d/>") << "";
        QTest::newRow("deep") << nestedText(kDeep) << "headdeeptail";
    }
    void textInDocumentOrder()
    {
        QFETCH(QByteArray, inner);
        QFETCH(QString, text);
        pugi::xml_document doc;
        parse(doc, "<r><taobaoke_items><taobaoke_item><num_iid>1</num_iid><title>" + inner +
                       "</title></taobaoke_item></taobaoke_items></r>");
        RecordingSink sink;
        ClassicDialect().readItems(doc, sink, QStringLiteral("https"));
        QCOMPARE(sink.records.size(), size_t(1));
        QCOMPARE(sink.records[0]->title, text);
    }

    // Every text an answer carries takes any depth: an item's title in both dialects, a category's
    // name, a refusal's words.
    void deepTextEverywhere_data()
    {
        QTest::addColumn<QByteArray>("answer");
        const QByteArray deep = nestedText(kDeep);
        QTest::newRow("classic title") << "<r><taobaoke_items><taobaoke_item><title>" + deep +
                                              "</title></taobaoke_item></taobaoke_items></r>";
        QTest::newRow("tbk title") << tbkAnswer("<title>" + deep + "</title>", "", "", "x");
        QTest::newRow("category name") << "<r><item_cats><item_cat><name>" + deep +
                                              "</name></item_cat></item_cats></r>";
        QTest::newRow("refusal") << "<error_response><code>11</code><msg>" + deep + "</msg><sub_msg>" + deep +
                                        "</sub_msg></error_response>";
    }
    void deepTextEverywhere()
    {
        QFETCH(QByteArray, answer);
        pugi::xml_document doc;
        parse(doc, answer); // the parser itself keeps no stack a level
        // Each dialect's reader walks every answer; only the title of its own dialect is found.
        QStringList texts;
        for (const PlatformApi api : {PlatformApi::Classic, PlatformApi::Tbk}) {
            RecordingSink sink;
            makePlatformDialect(api)->readItems(doc, sink, QStringLiteral("https"));
            for (const auto& r : sink.records)
                texts << r->title;
        }
        readCategories(doc, [&](std::unique_ptr<Category> c) { texts << c->name; });
        if (const QString refusal = errorAnswerText(doc); !refusal.isEmpty())
            texts << refusal;
        const QString expected = QStringLiteral("headdeeptail");
        QCOMPARE(texts, QStringList{QTest::currentDataTag() == QByteArray("refusal")
                                        ? expected + QStringLiteral(" (") + expected + u')'
                                        : expected});
    }

    // One page is one page: rows beyond the forty asked for are not read, nor their pictures asked for.
    void onePageOfRows_data()
    {
        QTest::addColumn<bool>("tbk");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("perList");
        QTest::addColumn<QStringList>("lists"); // the list events expected
        const QStringList one = {QStringLiteral("begin"), QStringLiteral("end")};
        QTest::newRow("classic, 41") << false << 41 << 41 << one;
        QTest::newRow("classic, 60000") << false << 60000 << 60000 << one;
        QTest::newRow("classic, 30 a list") << false << 90 << 30 << one + one;
        QTest::newRow("classic, 40 then more") << false << 80 << 40 << one;
        QTest::newRow("tbk, 41") << true << 41 << 0 << one;
        QTest::newRow("tbk, 60000") << true << 60000 << 0 << one;
    }
    void onePageOfRows()
    {
        QFETCH(bool, tbk);
        QFETCH(int, count);
        QFETCH(int, perList);
        QFETCH(QStringList, lists);
        pugi::xml_document doc;
        parse(doc, manyItems(tbk, count, perList));
        RecordingSink sink;
        makePlatformDialect(tbk ? PlatformApi::Tbk : PlatformApi::Classic)
            ->readItems(doc, sink, QStringLiteral("https"));
        QCOMPARE(sink.records.size(), size_t(kItemPageSize));
        QCOMPARE(sink.requests.size(), size_t(kItemPageSize));
        for (int i = 0; i < kItemPageSize; ++i) {
            QCOMPARE(sink.records[size_t(i)]->id, QString::number(1000 + i));
            QCOMPARE(sink.requests[size_t(i)].pictureUrl, QStringLiteral("http://host%1.example/p.jpg").arg(1000 + i));
        }
        QStringList listEvents = sink.events.filter(QRegularExpression(QStringLiteral("^(begin|end)$")));
        QCOMPARE(listEvents, lists);
    }

    // The one check of an address from an answer before the browser gets it: an item's and a shop's.
    void webAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened"); // empty: nothing opened
        QTest::newRow("http") << "http://s.click.example/t?e=1"
                              << "http://s.click.example/t?e=1";
        QTest::newRow("https") << "https://shop.example/x"
                               << "https://shop.example/x";
        QTest::newRow("upper-case scheme") << "HTTP://Shop.Example/"
                                           << "http://shop.example/";
        QTest::newRow("blanks around") << " http://h.example/ \n"
                                       << "http://h.example/";
        QTest::newRow("no host, one slash") << "http:/etc/passwd" << QString();
        QTest::newRow("no host, three slashes") << "https:///etc/passwd" << QString();
        QTest::newRow("no host, no slash") << "http:etc/passwd" << QString();
        QTest::newRow("file") << "file:///etc/passwd" << QString();
        QTest::newRow("script") << "javascript:alert(1)" << QString();
        QTest::newRow("protocol-relative") << "//shop.example/x" << QString();
        QTest::newRow("no scheme") << "shop.example/x" << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void webAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        QCOMPARE(webAddress(address).toString(), opened);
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
        ClassicDialect().readItems(doc, sink, QStringLiteral("https"));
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
