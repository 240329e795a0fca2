// The baseline of the start-up and memory rows: a minimal Qt window of the client's size. It reports
// when its first paint reached the screen and, with PROBE_MODE=memory, its resident memory at that moment.
#include "bench/probeclock.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

using namespace tessaly::bench;

namespace {

class PaintWatch : public QObject {
public:
    explicit PaintWatch(bool memory) : m_memory(memory) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // Queued behind the paint, so the time includes putting the picture on the screen.
            QTimer::singleShot(0, this, [this] {
                QByteArray fields = "painted=" + QByteArray::number(monotonicNs());
                if (m_memory)
                    fields += " rss_kib=" + QByteArray::number(residentKib());
                report(fields);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool m_memory;
    bool m_seen = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PaintWatch watch(qEnvironmentVariable("PROBE_MODE") == u"memory");
    QWidget window;
    window.resize(900, 650);
    window.installEventFilter(&watch);
    window.show();
    return app.exec();
}
