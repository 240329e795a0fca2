#include "views/gifanimation.h"

#include "store/pictureformat.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>

namespace {

// What a frame with no delay of its own, or one shorter than a screen can show, stays for; browsers
// show such frames for a tenth of a second too.
constexpr int kShortestDelayMs = 20;
constexpr int kDefaultDelayMs = 100;
// A loading animation has a few dozen frames; an archive that claims more is not played past these.
constexpr int kMostFrames = 1000;

} // namespace

GifAnimation::GifAnimation(const QByteArray& gif, QLabel* label) : QObject(label), m_label(label)
{
    QByteArray bytes = gif;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    readOnlyAsGivenFormat(reader);
    while (static_cast<int>(m_frames.size()) < kMostFrames) {
        QImage frame;
        if (!reader.read(&frame))
            break;
        const int delay = reader.nextImageDelay();
        m_frames.push_back(QPixmap::fromImage(frame));
        m_delaysMs.push_back(delay >= kShortestDelayMs ? delay : kDefaultDelayMs);
    }
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        showFrame((m_current + 1) % frameCount());
        m_timer.start(m_delaysMs[static_cast<size_t>(m_current)]);
    });
    if (!m_frames.empty())
        showFrame(0);
}

void GifAnimation::start()
{
    if (frameCount() > 1 && !m_timer.isActive())
        m_timer.start(m_delaysMs[static_cast<size_t>(m_current)]);
}

void GifAnimation::stop()
{
    m_timer.stop();
}

QSize GifAnimation::frameSize() const
{
    return m_frames.empty() ? QSize() : m_frames.front().size();
}

void GifAnimation::showFrame(int frame)
{
    m_current = frame;
    m_label->setPixmap(m_frames[static_cast<size_t>(frame)]);
}
