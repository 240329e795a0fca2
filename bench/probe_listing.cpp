// The baseline of the start-up and memory rows that does the work the client must do before its first
// list: a minimal Qt Widgets program that asks the gateway for the same answer (Qt's HTTP client),
// reads its items' titles and prices (QXmlStreamReader) and paints them in a list view of the client's
// size, in the fonts the client's rows use. It reports when the first paint of the 40 rows reached the
// screen and, with PROBE_MODE=memory, its resident memory at that moment. Its one argument is the
// signed address of the item query.
#include "bench/probeclock.h"
#include "views/viewfont.h"

#include <QApplication>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QXmlStreamReader>

using namespace tessaly::bench;

namespace {

constexpr int kPriceRole = Qt::UserRole + 1;

// A row as the client draws its text: the title in the rows' small face, the price in their large bold one.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->setFont(m_title);
        painter->drawText(option.rect.adjusted(85, 5, -300, 0), Qt::TextWordWrap,
                          index.data(Qt::DisplayRole).toString());
        painter->setFont(m_price);
        painter->drawText(option.rect.adjusted(option.rect.width() - 280, 5, 0, 0), Qt::AlignLeft,
                          index.data(kPriceRole).toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), 84);
    }

private:
    QFont m_title = rowFont(9);
    QFont m_price = rowFont(15, true);
};

// The items' titles and prices of an item answer, in answer order.
void readRows(const QByteArray& answer, QStandardItemModel& rows)
{
    QXmlStreamReader xml(answer);
    QString title;
    QString price;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"title") {
            title = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.isStartElement() && xml.name() == u"price") {
            price = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.isEndElement() && xml.name() == u"taobaoke_item") {
            auto* row = new QStandardItem(title);
            row->setData(price, kPriceRole);
            rows.appendRow(row);
        }
    }
}

class PaintWatch : public QObject {
public:
    PaintWatch(const QStandardItemModel& rows, bool memory, long long appNs)
        : m_rows(rows), m_memory(memory), m_appNs(appNs)
    {
    }
    long long m_showNs = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && m_rows.rowCount() > 0) {
            m_seen = true;
            // Queued behind the paint, so the time includes putting the rows on the screen.
            QTimer::singleShot(0, this, [this] {
                QByteArray fields = "app=" + QByteArray::number(m_appNs) + " show=" + QByteArray::number(m_showNs) +
                                    " painted=" + QByteArray::number(monotonicNs()) +
                                    " rows=" + QByteArray::number(m_rows.rowCount());
                if (m_memory)
                    fields += " rss_kib=" + QByteArray::number(residentKib());
                report(fields);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    const QStandardItemModel& m_rows;
    bool m_memory;
    long long m_appNs;
    bool m_seen = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const long long appNs = monotonicNs();
    if (argc < 2)
        return 2;
    QStandardItemModel rows;
    QListView list;
    list.setModel(&rows);
    list.setItemDelegate(new RowDelegate(&list));
    list.setUniformItemSizes(true);
    list.resize(900, 650);
    PaintWatch watch(rows, qEnvironmentVariable("PROBE_MODE") == u"memory", appNs);
    list.viewport()->installEventFilter(&watch);

    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl::fromEncoded(QByteArray(argv[1]))));
    QObject::connect(reply, &QNetworkReply::finished, &list, [reply, &rows] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            std::fprintf(stderr, "%s\n", qPrintable(reply->errorString()));
            QCoreApplication::exit(1);
            return;
        }
        readRows(reply->readAll(), rows);
        if (rows.rowCount() == 0)
            QCoreApplication::exit(1);
    });
    list.show();
    watch.m_showNs = monotonicNs();
    return app.exec();
}
