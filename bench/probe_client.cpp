// The client as the program runs it (runTessaly, the same arguments), watched from outside through an
// application-wide event filter installed as the application is created: it reports when the main
// window was shown, when its start-up timer fired and when the item list first painted rows after the
// first listing. With --memory it then waits for the page's 40 thumbnails, paints every row once (so
// every record holds its picture) and reports its resident memory.
#include "app/mainwindow.h"
#include "app/program.h"
#include "bench/probeclock.h"
#include "views/itemlist.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

using namespace tessaly::bench;

namespace {

class ClientProbe : public QObject {
public:
    explicit ClientProbe(QObject* parent) : QObject(parent)
    {
        const QStringList args = QCoreApplication::arguments();
        m_memory = args.contains(QStringLiteral("--memory"));
        const qsizetype at = args.indexOf(QStringLiteral("--app-dir"));
        if (at >= 0 && at + 1 < args.size())
            m_tempPath = QDir(args[at + 1]).absoluteFilePath(QStringLiteral("temp"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (auto* window = qobject_cast<MainWindow*>(watched); window && !m_window) {
                m_window = window;
                // The window's parts, by the names it gives them.
                m_startTimer = window->findChild<QTimer*>(QStringLiteral("firstListingTimer"));
                m_list = window->findChild<QListView*>(QStringLiteral("itemView"));
                m_resultRows = m_list ? qobject_cast<ItemModel*>(m_list->model()) : nullptr;
                m_showNs = monotonicNs();
                connect(window, &MainWindow::firstListingDone, this, [this] { m_listed = true; });
            }
            break;
        case QEvent::Timer:
            if (m_window && m_startTimer && watched == m_startTimer && m_fireNs == 0)
                m_fireNs = monotonicNs();
            break;
        case QEvent::Paint:
            if (m_listed && !m_painted && m_list && m_resultRows && watched == m_list->viewport() &&
                m_resultRows->rowCount() > 0) {
                m_painted = true;
                // Queued behind the paint, so the time includes putting the rows on the screen.
                QTimer::singleShot(0, this, [this] { firstPaintDone(); });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void firstPaintDone()
    {
        const long long painted = monotonicNs();
        report("app=" + QByteArray::number(m_appNs) + " show=" + QByteArray::number(m_showNs) +
               " fire=" + QByteArray::number(m_fireNs) + " painted=" + QByteArray::number(painted) +
               " rows=" + QByteArray::number(m_resultRows->rowCount()));
        if (!m_memory) {
            QCoreApplication::quit();
            return;
        }
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            const int cached = int(QDir(m_tempPath).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
            if (cached < m_resultRows->rowCount() && ++m_polls < 1500)
                return;
            poll->stop();
            paintEveryRow();
        });
        poll->start(20);
    }

    void paintEveryRow()
    {
        QListView* list = m_list;
        ItemModel& rows = *m_resultRows;
        QCoreApplication::processEvents(); // the last repaint requests of the worker
        for (int row = 0; row < rows.rowCount(); ++row) {
            list->scrollTo(rows.index(row));
            list->viewport()->repaint();
        }
        list->scrollToTop();
        list->viewport()->repaint();
        QCoreApplication::processEvents();
        int loaded = 0;
        for (int row = 0; row < rows.rowCount(); ++row)
            loaded += rows.nodeAt(row).thumbnailLoaded ? 1 : 0;
        report("thumbnails=" + QByteArray::number(loaded) + " rss_kib=" + QByteArray::number(residentKib()));
        QCoreApplication::quit();
    }

    const long long m_appNs = monotonicNs();
    bool m_memory = false;
    QString m_tempPath;
    MainWindow* m_window = nullptr;
    QTimer* m_startTimer = nullptr;
    QListView* m_list = nullptr;
    ItemModel* m_resultRows = nullptr;
    long long m_showNs = 0;
    long long m_fireNs = 0;
    bool m_listed = false;
    bool m_painted = false;
    int m_polls = 0;
};

void installProbe()
{
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new ClientProbe(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char** argv)
{
    return runTessaly(argc, argv);
}
