#pragma once
#include <QImage>
#include <QWidget>

class QLabel;

// A small window of its own that shows a link as a QR code, large enough for a phone's camera to read
// from the screen, with the item's title under it. Escape or a click anywhere in it closes it.
class QrCodeWindow : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeWindow(QWidget* owner = nullptr);

    // Shows link's code and the title, raised; false (the window left as it was) when the link does not
    // fit a code.
    bool showCode(const QString& link, const QString& title);
    // The code as drawn, quiet zone included.
    const QImage& code() const { return m_code; }

    // The side the code is drawn at, at least: a phone reads it from an arm's length off a screen.
    static constexpr int kLeastSide = 300;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_picture;
    QLabel* m_title;
    QImage m_code;
};
