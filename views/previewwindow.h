#pragma once
#include <QImage>
#include <QWidget>

class ThumbnailCache;

// The preview window: a borderless 222 x 222 window with a red one-pixel frame that shows an item's
// cached thumbnail centred inside it: at its natural size when it fits in the 220 x 220 inside the
// frame, else scaled down, smoothly and keeping its aspect, until the whole picture fits. The item list places it,
// shows it and hides it; it never takes the focus, so pointing at a thumbnail does not pull the keyboard away from the
// search box.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    // owner keeps the window above itself and releases it; the window is created hidden.
    PreviewWindow(const ThumbnailCache& thumbnails, QWidget* owner);

    // Reads the item's cached thumbnail again at every call. A missing or undecodable one keeps the
    // picture shown before; returns whether a picture was loaded.
    bool showPicture(const QString& id);
    // The picture as read from the file: decoded at no more than twice the view's size (a huge file is
    // scaled as it is decoded), before it is scaled to the view.
    const QImage& picture() const { return m_picture; }

    static constexpr int windowSize = 222;
    static constexpr int viewSize = 220;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ThumbnailCache& m_thumbnails;
    QImage m_picture;
    QImage m_shown; // m_picture as it is drawn
};
