#pragma once
#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QTimer>

#include <vector>

class QLabel;

// An animated GIF played on a label, from the GIF's bytes. Its frames are decoded once, as the GIF
// they are (readOnlyAsGivenFormat): QMovie's own reader would load nearly every image plugin there is
// to find the one that reads GIF. The first frame shows at once; the animation loops while it runs.
// At most 32 MiB of frames are kept, and never fewer than the first.
class GifAnimation : public QObject {
    Q_OBJECT
public:
    // The animation belongs to the label. Bytes that are no GIF leave the label as it was.
    GifAnimation(const QByteArray& gif, QLabel* label);

    void start();
    // Stops on the frame shown.
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    int frameCount() const { return static_cast<int>(m_frames.size()); }
    // The size of its frames; empty when there are none.
    QSize frameSize() const;

private:
    void showFrame(int frame);

    QLabel* m_label;
    std::vector<QPixmap> m_frames;
    std::vector<int> m_delaysMs; // how long each frame stays
    int m_current = 0;
    QTimer m_timer;
};
