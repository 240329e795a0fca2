// The client as the program runs it (runTessaly, the same arguments), watched from outside through an
// application-wide event filter installed as the application is created: it reports when the main
// window was shown, when its start-up timer fired and when the item list first painted rows after the
// first listing. With --memory it then waits for the page's 40 thumbnails, paints every row once (so
// every record holds its picture) and reports its resident memory.
#include "app/mainwindow.h"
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
        Memory = args.contains(QStringLiteral("--memory"));
        const qsizetype at = args.indexOf(QStringLiteral("--app-dir"));
        if (at >= 0 && at + 1 < args.size())
            TempPath = QDir(args[at + 1]).absoluteFilePath(QStringLiteral("temp"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (auto* window = qobject_cast<MainWindow*>(watched); window && !Window) {
                Window = window;
                // The window's parts, by the names it gives them.
                StartTimer = window->findChild<QTimer*>(QStringLiteral("firstListingTimer"));
                List = window->findChild<QListView*>(QStringLiteral("itemView"));
                Rows = List ? qobject_cast<ItemModel*>(List->model()) : nullptr;
                ShowNs = monotonicNs();
                connect(window, &MainWindow::firstListingDone, this, [this] { Listed = true; });
            }
            break;
        case QEvent::Timer:
            if (Window && StartTimer && watched == StartTimer && FireNs == 0)
                FireNs = monotonicNs();
            break;
        case QEvent::Paint:
            if (Listed && !Painted && List && Rows && watched == List->viewport() && Rows->rowCount() > 0) {
                Painted = true;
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
        Report("app=" + QByteArray::number(AppNs) + " show=" + QByteArray::number(ShowNs) + " fire=" + QByteArray::number(FireNs) +
               " painted=" + QByteArray::number(painted) + " rows=" + QByteArray::number(Rows->rowCount()));
        if (!Memory) {
            QCoreApplication::quit();
            return;
        }
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            const int cached = int(QDir(TempPath).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
            if (cached < Rows->rowCount() && ++Polls < 1500)
                return;
            poll->stop();
            paintEveryRow();
        });
        poll->start(20);
    }

    void paintEveryRow()
    {
        QListView* list = List;
        ItemModel& rows = *Rows;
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
            loaded += rows.nodeAt(row).ThumbLoaded ? 1 : 0;
        Report("thumbnails=" + QByteArray::number(loaded) + " rss_kib=" + QByteArray::number(residentKib()));
        QCoreApplication::quit();
    }

    const long long AppNs = monotonicNs();
    bool Memory = false;
    QString TempPath;
    MainWindow* Window = nullptr;
    QTimer* StartTimer = nullptr;
    QListView* List = nullptr;
    ItemModel* Rows = nullptr;
    long long ShowNs = 0;
    long long FireNs = 0;
    bool Listed = false;
    bool Painted = false;
    int Polls = 0;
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
