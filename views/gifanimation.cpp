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
// A loading animation is a few dozen small frames. The frames of a damaged or outsized GIF are kept
// only up to these (the first one always), rather than decoded into memory without end.
constexpr int kMostFrames = 1000;
constexpr qint64 kMostFrameBytes = 32 * 1024 * 1024;

} // namespace

GifAnimation::GifAnimation(const QByteArray& gif, QLabel* label) : QObject(label), m_label(label)
{
    QBuffer buffer;
    buffer.setData(gif);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    readOnlyAsGivenFormat(reader);
    qint64 kept = 0;
    while (static_cast<int>(m_frames.size()) < kMostFrames) {
        QImage frame;
        if (!reader.read(&frame))
            break;
        kept += frame.sizeInBytes();
        if (!m_frames.empty() && kept > kMostFrameBytes)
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
