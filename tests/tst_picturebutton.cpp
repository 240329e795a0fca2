/*
 * Checks which picture a PictureButton paints for each state, and what gives it its size. Each
 * state gets a plain colour, the tests send enter, leave and mouse events, and a pixel of the
 * rendered widget tells which picture was drawn. The sampled point and the events share the
 * position (5, 5), so a picture must reach beyond it to be seen.
 */
#include "views/picturebutton.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Format_RGB32 has no transparency, so the colour read back equals the one filled in.
QImage solid(const QColor& colour, QSize size = QSize(40, 20))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Paints the button into an image instead of grabbing the screen, so windows lying over it do not
// matter.
QColor shown(PictureButton& button)
{
    QImage image(button.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    button.render(&image);
    return image.pixelColor(5, 5);
}

// Sent straight to the button and handled before the call returns, so the state can be checked on
// the next line.
void enter(PictureButton& button)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&button, &enter);
}

void leave(PictureButton& button)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
}

} // namespace

class TestPictureButton : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsThePictureOfItsState();
    void sizeFocusAndCaption();
    void missingPicturesDrawNothing();
};

void TestPictureButton::showsThePictureOfItsState()
{
    const QColor normal(10, 20, 200), hovered(10, 200, 20), pressed(200, 20, 10);
    PictureButton button;
    button.setStatePicture(PictureButton::Normal, solid(normal));
    button.setStatePicture(PictureButton::Hovered, solid(hovered));
    button.setStatePicture(PictureButton::Pressed, solid(pressed));
    // Must follow the normal picture, since the size hint comes from it; before that it is 0 × 0.
    button.resize(button.sizeHint());
    // Keep the real pointer away: the states here come from the events the test sends.
    QCursor::setPos(QPoint(900, 900));
    button.move(100, 100);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);

    QCOMPARE(shown(button), normal);
    enter(button);
    QCOMPARE(button.currentState(), int(PictureButton::Hovered));
    QCOMPARE(shown(button), hovered);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(shown(button), pressed);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicked.size(), 1);
    // After the release the button is hovered again, not normal, because no leave event has come
    // yet.
    QCOMPARE(shown(button), hovered);
    leave(button);
    QCOMPARE(shown(button), normal);
}

void TestPictureButton::sizeFocusAndCaption()
{
    PictureButton button;
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
    QCOMPARE(button.sizeHint(), QSize(0, 0));
    button.setStatePicture(PictureButton::Hovered, solid(Qt::red, QSize(99, 99)));
    QCOMPARE(button.sizeHint(), QSize(0, 0)); // only the normal picture sizes the button
    button.setStatePicture(PictureButton::Normal, solid(Qt::red, QSize(65, 60)));
    QCOMPARE(button.sizeHint(), QSize(65, 60));
    // The 1 × 1 pictures would show up in the size hint if either number were taken for the normal
    // state.
    button.setStatePicture(4, solid(Qt::red, QSize(1, 1))); // no such state: ignored
    button.setStatePicture(0, solid(Qt::red, QSize(1, 1)));
    QCOMPARE(button.sizeHint(), QSize(65, 60));
    QVERIFY(button.text().isEmpty());
}

void TestPictureButton::missingPicturesDrawNothing()
{
    QWidget parent;
    QPalette pal = parent.palette();
    // A colour unlike the button's picture and the usual backgrounds, so a match can only be the
    // parent showing through.
    pal.setColor(QPalette::Window, QColor(1, 2, 3));
    parent.setPalette(pal);
    // Makes the parent paint its palette colour itself, which gives the render below a known
    // background.
    parent.setAutoFillBackground(true);
    parent.resize(100, 100);
    auto* button = new PictureButton(&parent);
    button->setStatePicture(PictureButton::Normal, solid(QColor(50, 60, 70)));
    button->setGeometry(0, 0, 40, 20);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Hovered with no hovered picture: nothing is drawn over what lies behind the button.
    enter(*button);
    QImage image(parent.size(), QImage::Format_RGB32);
    parent.render(&image);
    QCOMPARE(image.pixelColor(5, 5), QColor(1, 2, 3));
    // Leaving brings the normal picture back, which shows that the empty drawing belonged to the
    // hovered state alone.
    leave(*button);
    parent.render(&image);
    QCOMPARE(image.pixelColor(5, 5), QColor(50, 60, 70));
}

QTEST_MAIN(TestPictureButton)
#include "tst_picturebutton.moc"
