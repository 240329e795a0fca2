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

GifAnimation::GifAnimation(const QByteArray& gif, QLabel* label)
    : QObject(label), m_label(label), m_gif(gif), m_buffer(&m_gif)
{
    m_buffer.open(QIODevice::ReadOnly);
    m_reader = std::make_unique<QImageReader>(&m_buffer, "gif");
    readOnlyAsGivenFormat(*m_reader);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const size_t next = static_cast<size_t>(m_current) + 1;
        showFrame(next < m_frames.size() || readFrame() ? static_cast<int>(next) : 0);
        if (m_frames.size() > 1)
            m_timer.start(m_delaysMs[static_cast<size_t>(m_current)]);
    });
    if (readFrame())
        showFrame(0);
}

bool GifAnimation::readFrame()
{
    if (!m_reader)
        return false;
    QImage frame;
    if (static_cast<int>(m_frames.size()) < kMostFrames && m_reader->read(&frame)) {
        m_keptBytes += frame.sizeInBytes();
        if (m_frames.empty() || m_keptBytes <= kMostFrameBytes) {
            const int delay = m_reader->nextImageDelay();
            m_frames.push_back(QPixmap::fromImage(frame));
            m_delaysMs.push_back(delay >= kShortestDelayMs ? delay : kDefaultDelayMs);
            return true;
        }
    }
    m_reader.reset();
    m_buffer.close();
    m_gif.clear();
    return false;
}

int GifAnimation::frameCount()
{
    while (readFrame()) {
    }
    return static_cast<int>(m_frames.size());
}

void GifAnimation::start()
{
    // A GIF of one frame stops after its first tick, when it is found to have no second.
    if (!m_frames.empty() && (m_frames.size() > 1 || m_reader) && !m_timer.isActive())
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
