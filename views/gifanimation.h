#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QTimer>

#include <memory>
#include <vector>

class QLabel;

// An animated GIF played on a label, from the GIF's bytes. Its frames are decoded once, as the GIF
// they are (readOnlyAsGivenFormat): QMovie's own reader would load nearly every image plugin there is
// to find the one that reads GIF. The first frame is decoded and shown at once, the others as the
// animation first reaches them (a window that starts with a loading picture it may never play pays
// for one frame); the animation loops while it runs. At most 32 MiB of frames are kept, and never
// fewer than the first.
class GifAnimation : public QObject {
    Q_OBJECT
public:
    // The animation belongs to the label. Bytes that are no GIF leave the label as it was.
    GifAnimation(const QByteArray& gif, QLabel* label);

    void start();
    // Stops on the frame shown.
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // Decodes the frames not reached yet to count them.
    int frameCount();
    // The size of its frames; empty when there are none.
    QSize frameSize() const;

private:
    // Decodes the next frame; false when there is none (the reader is let go then).
    bool readFrame();
    void showFrame(int frame);

    QLabel* m_label;
    QByteArray m_gif;
    QBuffer m_buffer;
    std::unique_ptr<QImageReader> m_reader; // null once every frame kept is decoded
    qint64 m_keptBytes = 0;
    std::vector<QPixmap> m_frames;
    std::vector<int> m_delaysMs; // how long each frame stays
    int m_current = 0;
    QTimer m_timer;
};
