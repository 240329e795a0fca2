// The window's rows on answers a hostile platform could send, served by the gateway in today's dialect:
// the row's tooltip over a coupon path of megabytes, a shop name far wider than its column, two rows
// of one id. Input is the user's: the pointer's moves and clicks on the list.
#include "app/guardedapplication.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/querycontroller.h"
#include "gatewayprocess.h"
#include "store/itemmodel.h"
#include "tbkanswer.h"
#include "views/itemview.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <functional>

namespace {

// One item of today's search, its objects holding the elements given.
QByteArray itemXml(const QByteArray& id, const QByteArray& basic, const QByteArray& prices,
                   const QByteArray& publish = {})
{
    return "<map_data>" + element("item_id", id) + element("item_basic_info", basic) +
           element("price_promotion_info", prices) + element("publish_info", publish) + "</map_data>";
}

QByteArray answerXml(const QByteArray& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><tbk_dg_material_optional_upgrade_response>"
           "<total_results>2</total_results><result_list>" +
           items + "</result_list></tbk_dg_material_optional_upgrade_response>";
}

} // namespace

class TestRowsFromAnswers : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QTemporaryDir m_files;
    std::unique_ptr<GatewayProcess> m_gateway;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Program> m_program;
    QList<QUrl> m_opened;

    // The window on an app folder for today's search, the gateway answering every platform call with
    // answer; shown, once its first list is done.
    [[nodiscard]] bool openOn(const QByteArray& answer)
    {
        return openOn([&answer](const QByteArray&) { return answer; });
    }
    // The same with the answer made for the gateway's host (host:port).
    [[nodiscard]] bool openOn(const std::function<QByteArray(const QByteArray& host)>& answerFor)
    {
        m_gateway = std::make_unique<GatewayProcess>(QStringList{QStringLiteral("--api"), QStringLiteral("tbk")});
        if (!m_gateway->start()) {
            qWarning("%s", qPrintable(m_gateway->error()));
            return false;
        }
        const QByteArray answer = answerFor(m_gateway->host());
        QFile file(m_files.filePath(QStringLiteral("answer.xml")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(answer) != answer.size())
            return false;
        file.close();
        if (!m_gateway->serveAnswerFile(file.fileName()))
            return false;
        m_folder = std::make_unique<QTemporaryDir>();
        if (!makeTodaysSearchFolder(*m_gateway, m_folder->path()))
            return false;
        MainWindowHooks hooks;
        hooks.message = [](const QString&, const QString&) {};
        hooks.openUrl = [this](const QUrl& url) { m_opened << url; };
        m_program = std::make_unique<Program>(AppFolders(m_folder->path() + u'/'), hooks);
        m_program->window().show();
        QSignalSpy done(&m_program->window(), &MainWindow::firstListingDone);
        if (!done.wait(30000))
            return false;
        return QTest::qWaitFor([this] { return !m_program->window().queries().isBusy(); }, 20000) &&
               QTest::qWaitForWindowExposed(&m_program->window());
    }

    // What an empty list says of itself; empty when it shows rows.
    QString emptyListNote() const
    {
        const auto* note = list()->viewport()->findChild<QLabel*>(QStringLiteral("emptyListNote"));
        return note && note->isVisible() ? note->text() : QString();
    }
    QListView* list() const { return m_program->window().findChild<QListView*>(QStringLiteral("itemView")); }
    ItemModel& rows() const { return m_program->window().items(); }
    QPoint rowTopLeft(int row) const
    {
        QCoreApplication::processEvents(); // the list lays new rows out on a zero timer
        return list()->visualRect(rows().index(row)).topLeft();
    }
    // The pointer's moves and clicks go to the window under it, as the display server's do.
    QPoint inWindow(QPoint viewportPos) const { return list()->viewport()->mapTo(&m_program->window(), viewportPos); }
    void pointAt(QPoint viewportPos) const
    {
        QTest::mouseMove(m_program->window().windowHandle(), inWindow(viewportPos));
    }
    void click(QPoint viewportPos) const
    {
        pointAt(viewportPos);
        QTest::mouseClick(m_program->window().windowHandle(), Qt::LeftButton, {}, inWindow(viewportPos));
    }

private Q_SLOTS:
    void initTestCase() { qputenv("XDG_DATA_HOME", m_home.path().toUtf8()); }
    void cleanup()
    {
        QToolTip::hideText();
        m_program.reset();
        m_folder.reset();
        if (m_gateway)
            m_gateway->stop();
        m_gateway.reset();
        m_opened.clear();
    }

    // A coupon path of 1,500 coupons of 3,000 characters, or of 80,000 short ones: the pointer resting
    // on the row brings a tooltip of a few lines, at once.
    void tooltipOverAHugeCouponPathStaysSmall_data()
    {
        QTest::addColumn<int>("coupons");
        QTest::addColumn<int>("couponChars");
        QTest::newRow("1,500 coupons of 3,000 characters") << 1500 << 3000;
        QTest::newRow("80,000 short coupons") << 80000 << 4;
    }
    void tooltipOverAHugeCouponPathStaysSmall()
    {
        QFETCH(int, coupons);
        QFETCH(int, couponChars);
        const QByteArray prices = element("zk_final_price", "99.00") +
                                  element("final_promotion_path_list", couponPathEntries(coupons, couponChars));
        QVERIFY(openOn(answerXml(itemXml("Huge-1", element("title", "连衣裙"), prices) +
                                 itemXml("Plain-2", element("title", "半身裙"), element("zk_final_price", "9")))));
        QVERIFY2(rows().rowCount() == 2, qPrintable(emptyListNote()));

        // From the row without a coupon onto the one with it, over the row's text.
        pointAt(rowTopLeft(1) + QPoint(300, 40));
        pointAt(rowTopLeft(0) + QPoint(300, 40));
        QTRY_VERIFY(QToolTip::isVisible() && QToolTip::text().contains(QStringLiteral("减减减")));
        QLabel* label = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == u"qtooltip_label" && w->isVisible())
                label = qobject_cast<QLabel*>(w);
        QVERIFY(label);
        QVERIFY2(QToolTip::text().size() < 2000, qPrintable(QString::number(QToolTip::text().size())));
        const QSize hint = label->sizeHint();
        QVERIFY2(hint.width() < 1400 && hint.height() < 200,
                 qPrintable(QStringLiteral("%1 x %2").arg(hint.width()).arg(hint.height())));
    }

    // A shop name far wider than its column is cut there: nothing of it is drawn over the price and
    // credit columns beside it.
    void longShopNameKeepsToItsColumn()
    {
        QVERIFY(
            openOn(answerXml(itemXml("Wide-1", element("title", "连衣裙") + element("shop_title", QByteArray(100, 'W')),
                                     element("zk_final_price", "9")))));
        QCOMPARE(rows().rowCount(), 1);
        const QPoint row = rowTopLeft(0); // laid out before it is drawn
        QImage shot(list()->viewport()->size(), QImage::Format_RGB32);
        shot.fill(Qt::black);
        list()->viewport()->render(&shot);
        // The seller's name is drawn in red on the row's middle line, its column ending where the credit
        // column begins (304 pixels in at the list's first width, moving with its right end); that column,
        // up to the sales column at 460, has nothing to show for this item and stays clear of red.
        const int shift = qobject_cast<ItemView*>(list())->extraWidth();
        int inColumn = 0, beyond = 0;
        for (int y = row.y() + 45; y < row.y() + 70; ++y)
            for (int x = row.x() + 100; x < row.x() + 460 + shift; ++x) {
                const QColor c = shot.pixelColor(x, y);
                const bool red = c.red() > 200 && c.green() < 120 && c.blue() < 120;
                (x < row.x() + 304 + shift ? inColumn : beyond) += red;
            }
        QVERIFY2(inColumn > 50, qPrintable(QString::number(inColumn)));
        QCOMPARE(beyond, 0);
    }

    // Two rows of one id: the open button and the favourite button of the second act on the second's
    // own record, not on the first row of that id.
    void secondRowOfAnIdActsOnItsOwnRecord()
    {
        const auto item = [](const QByteArray& title, const QByteArray& link) {
            return itemXml("Twin-1", element("title", title), element("zk_final_price", "9"),
                           element("click_url", link));
        };
        // The links lead to the gateway's own pages.
        QVERIFY(openOn([&item](const QByteArray& host) {
            return answerXml(item("第一件", "http://" + host + "/click/first") +
                             item("第二件", "http://" + host + "/click/second"));
        }));
        QCOMPARE(rows().rowCount(), 2);

        click(rowTopLeft(1) + QPoint(630, 42)); // the second row's 去看看
        QTRY_COMPARE(m_opened.size(), 1);
        QVERIFY2(m_opened.first().path() == u"/click/second", qPrintable(m_opened.first().toString()));

        click(rowTopLeft(1) + QPoint(630, 68)); // its 收藏
        QString stored;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("twins"));
            db.setDatabaseName(m_folder->filePath(QStringLiteral("data/data.db")));
            QVERIFY(db.open());
            QSqlQuery q(QStringLiteral("SELECT fTitle FROM info WHERE fid = 'Twin-1'"), db);
            QVERIFY(q.next());
            stored = q.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("twins"));
        QCOMPARE(stored, QStringLiteral("第二件"));
    }
};

int main(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    TestRowsFromAnswers test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_rowsfromanswers.moc"
