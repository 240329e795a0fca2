#pragma once
#include <QAbstractButton>
#include <QImage>

#include <array>

class ZipFile;
// A button that is nothing but a picture: one for each state (1 normal, 2 under the mouse, 3 held
// down). It shows no caption and never takes the keyboard focus, so the skin pictures are all a user
// ever sees of it. A marked one (a sort button whose order the list is in) shows its pressed picture
// while the pointer is elsewhere.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    enum State { Normal = 1, Hovered = 2, Pressed = 3 };

    explicit PictureButton(QWidget* parent = nullptr);

    // state is 1, 2 or 3; other values are ignored. An empty picture draws nothing.
    void setStatePicture(int state, const QImage& picture);
    const QImage& statePicture(int state) const;
    // Takes the three pictures from the skin archive, which must outlive the button: the bitmaps
    // <baseName>_1 to _3, the hovered and pressed ones when they are first shown (or asked for). A
    // picture the archive does not have leaves that state's as it was.
    void setStatePictures(ZipFile& archive, const QString& baseName);
    // The state whose picture a paint would show now.
    int currentState() const;
    void setMarked(bool marked);
    bool isMarked() const { return m_marked; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    mutable std::array<QImage, 3> m_pictures;
    // Where the states not read yet come from; none when every state has its picture.
    ZipFile* m_archive = nullptr;
    QString m_baseName;
    mutable std::array<bool, 3> m_unread = {};
    // Kept by the enter and leave events themselves: WA_UnderMouse lags behind a widget that moves
    // under a still pointer.
    bool m_mouseOver = false;
    bool m_marked = false;
};
