// The client as the program runs it (runTessaly, the same arguments), watched from outside through an
// application-wide event filter installed as the application is created: it reports when the main
// window was shown and when the item list first painted the first list's rows. The client takes only its own
// options, so what more the probe does is named in PROBE_MODE. With "memory" it then waits for the page's 40
// thumbnails, paints every row once (so every record holds its picture) and reports its resident memory. With
// "page-turn" it searches for the home keyword, waits for that page's thumbnails, presses 下一页 and reports the time
// from the press until the next page's 40 thumbnails are in the cache and the list has repainted with them.
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/querycontroller.h"
#include "bench/probeclock.h"
#include "store/itemmodel.h"
#include "store/records.h"
#include "thumbnails/thumbnailcache.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLineEdit>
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
        const QString mode = qEnvironmentVariable("PROBE_MODE");
        m_memory = mode == u"memory";
        m_pageTurn = mode == u"page-turn";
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
                m_list = window->findChild<QListView*>(QStringLiteral("itemView"));
                m_resultRows = m_list ? qobject_cast<ItemModel*>(m_list->model()) : nullptr;
                m_showNs = monotonicNs();
            }
            break;
        case QEvent::Paint:
            // The first list's rows come in one insertion: the first paint with rows shows them all.
            if (!m_painted && m_list && m_resultRows && watched == m_list->viewport() && m_resultRows->rowCount() > 0) {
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
               " painted=" + QByteArray::number(painted) + " rows=" + QByteArray::number(m_resultRows->rowCount()));
        if (m_pageTurn) {
            turnPage();
            return;
        }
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
            loaded += rows.index(row).data(ItemModel::ThumbnailStateRole).toInt() == ItemModel::ThumbnailReady ? 1 : 0;
        report("thumbnails=" + QByteArray::number(loaded) + " rss_kib=" + QByteArray::number(residentKib()));
        QCoreApplication::quit();
    }

    // Whether the list holds a page of rows whose thumbnails are all in the cache.
    bool pageCached() const
    {
        if (m_resultRows->rowCount() != 40)
            return false;
        for (int row = 0; row < m_resultRows->rowCount(); ++row)
            if (!m_window->thumbnails().contains(m_resultRows->item(row).id))
                return false;
        return true;
    }

    // Calls then() once condition() holds, checking every millisecond; fails the probe after a minute.
    void when(const std::function<bool()>& condition, const std::function<void()>& then)
    {
        auto* poll = new QTimer(this);
        const long long deadline = monotonicNs() + 60'000'000'000LL;
        connect(poll, &QTimer::timeout, this, [=, this] {
            if (condition()) {
                poll->deleteLater();
                poll->stop();
                then();
            } else if (monotonicNs() > deadline) {
                report("failed=1");
                QCoreApplication::exit(1);
            }
        });
        poll->start(1);
    }

    void turnPage()
    {
        connect(&m_window->queries(), &QueryController::listCleared, this, [this] { ++m_cleared; });
        auto* edit = m_window->findChild<QLineEdit*>(QStringLiteral("searchEdit"));
        auto* search = m_window->findChild<QAbstractButton*>(QStringLiteral("searchButton"));
        auto* next = m_window->findChild<QAbstractButton*>(QStringLiteral("nextPageButton"));
        if (!edit || !search || !next) {
            report("failed=1");
            QCoreApplication::exit(1);
            return;
        }
        // A search lists page 1 with the pages enabled; its thumbnails are the start list's.
        when([this] { return pageCached(); },
             [=, this] {
                 const int before = m_cleared;
                 edit->setText(QStringLiteral("连衣裙"));
                 search->click();
                 when([=, this] { return m_cleared > before && pageCached() && next->isEnabled(); },
                      [=, this] {
                          const int turned = m_cleared;
                          const long long pressed = monotonicNs();
                          next->click();
                          when([=, this] { return m_cleared > turned && pageCached(); },
                               [=, this] {
                                   QCoreApplication::processEvents(); // the fetchers' last reports
                                   m_list->viewport()->repaint();
                                   report("turn_ns=" + QByteArray::number(monotonicNs() - pressed));
                                   QCoreApplication::quit();
                               });
                      });
             });
    }

    const long long m_appNs = monotonicNs();
    bool m_memory = false;
    bool m_pageTurn = false;
    int m_cleared = 0;
    QString m_tempPath;
    MainWindow* m_window = nullptr;
    QListView* m_list = nullptr;
    ItemModel* m_resultRows = nullptr;
    long long m_showNs = 0;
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
