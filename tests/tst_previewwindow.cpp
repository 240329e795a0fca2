#include "tests/appfixture.h"
#include "views/previewwindow.h"

#include <QPainter>
#include <QtTest>

using tessaly::test::AppFixture;
using tessaly::test::solidPicture;

namespace {

bool near(QRgb pixel, const QColor& wanted, int tolerance = 24)
{
    return qAbs(qRed(pixel) - wanted.red()) <= tolerance && qAbs(qGreen(pixel) - wanted.green()) <= tolerance &&
           qAbs(qBlue(pixel) - wanted.blue()) <= tolerance;
}

QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    widget.render(&image);
    return image;
}

// A picture of one colour with a band of another along its right and bottom edges, a tenth of its
// width and height deep: only a picture shown whole shows both bands.
QImage banded(QSize size, const QColor& body, const QColor& band)
{
    QImage image = solidPicture(size.width(), size.height(), band);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, size.width() * 9 / 10, size.height() * 9 / 10), body);
    return image;
}

} // namespace

class TestPreviewWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void windowSettings();
    void frameAndSmallPicture();
    void largePictureIsScaledToFit_data();
    void largePictureIsScaledToFit();
    void readsTheFileAtEveryCall();
    void keepsThePictureOnFailure_data();
    void keepsThePictureOnFailure();

private:
    std::unique_ptr<AppFixture> m_app;
};

void TestPreviewWindow::init()
{
    m_app = std::make_unique<AppFixture>();
    QVERIFY2(m_app->open(), qPrintable(m_app->error));
}

void TestPreviewWindow::cleanup()
{
    m_app.reset();
}

void TestPreviewWindow::windowSettings()
{
    QWidget owner;
    auto* preview = new PreviewWindow(*m_app->thumbnails, &owner);
    QVERIFY(preview->isWindow());
    QVERIFY(!preview->isVisible());
    QCOMPARE(preview->size(), QSize(222, 222));
    QVERIFY(preview->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(preview->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QVERIFY(preview->testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(preview->focusPolicy(), Qt::NoFocus);
    QVERIFY(preview->picture().isNull());
    QCOMPARE(preview->parentWidget(), &owner); // released with its owner
}

void TestPreviewWindow::frameAndSmallPicture()
{
    PreviewWindow preview(*m_app->thumbnails, nullptr);
    const QColor colour(20, 120, 40);
    QVERIFY(m_app->writeCacheFile(QStringLiteral("501"), solidPicture(50, 40, colour)));
    QVERIFY(preview.showPicture(QStringLiteral("501")));
    QCOMPARE(preview.picture().size(), QSize(50, 40));
    const QImage image = render(preview);

    // The red frame on the outermost pixels, white inside around the picture.
    const QColor red(255, 0, 0);
    for (int i : {0, 1, 100, 220, 221}) {
        QCOMPARE(image.pixelColor(i, 0), red);
        QCOMPARE(image.pixelColor(i, 221), red);
        QCOMPARE(image.pixelColor(0, i), red);
        QCOMPARE(image.pixelColor(221, i), red);
    }
    // Unscaled, centred inside the frame: from (1 + 85, 1 + 90).
    QVERIFY(near(image.pixel(86, 91), colour));
    QVERIFY(near(image.pixel(135, 130), colour));
    QCOMPARE(image.pixelColor(85, 110), QColor(Qt::white));
    QCOMPARE(image.pixelColor(136, 110), QColor(Qt::white));
    QCOMPARE(image.pixelColor(110, 90), QColor(Qt::white));
    QCOMPARE(image.pixelColor(110, 131), QColor(Qt::white));
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));
    QCOMPARE(image.pixelColor(220, 220), QColor(Qt::white));
}

void TestPreviewWindow::largePictureIsScaledToFit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shown"); // the size it is drawn at, centred inside the frame
    QTest::newRow("the platform's 310 x 310") << QSize(310, 310) << QSize(220, 220);
    QTest::newRow("wide") << QSize(440, 200) << QSize(220, 100);
    QTest::newRow("tall") << QSize(300, 600) << QSize(110, 220);
    QTest::newRow("one side over") << QSize(221, 100) << QSize(220, 100);
    // Decoded at no more than twice the view, never whole: hovering must not cost a 100 MB picture.
    QTest::newRow("5000 x 5000") << QSize(5000, 5000) << QSize(220, 220);
}

// A picture larger than the inside of the frame is scaled down whole, its aspect kept, and centred;
// the rest stays white and the frame whole.
void TestPreviewWindow::largePictureIsScaledToFit()
{
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    PreviewWindow preview(*m_app->thumbnails, nullptr);
    const QColor body(240, 200, 0), band(0, 0, 250);
    QVERIFY(m_app->writeCacheFile(QStringLiteral("502"), banded(size, body, band)));
    QVERIFY(preview.showPicture(QStringLiteral("502")));
    // As read: a picture up to twice the view as it is, a larger one decoded smaller; the drawing is
    // scaled.
    const QSize decoded =
        size.width() <= 440 && size.height() <= 440 ? size : size.scaled(440, 440, Qt::KeepAspectRatio);
    QCOMPARE(preview.picture().size(), decoded);
    const QImage image = render(preview);

    const QRect drawn(QPoint(1 + (220 - shown.width()) / 2, 1 + (220 - shown.height()) / 2), shown);
    QVERIFY(near(image.pixel(drawn.topLeft()), body));
    QVERIFY(near(image.pixel(drawn.center()), body));
    // Both bands, at the drawn picture's far edges: nothing of it was cut.
    QVERIFY(near(image.pixel(drawn.right() - 1, drawn.center().y()), band, 60));
    QVERIFY(near(image.pixel(drawn.center().x(), drawn.bottom() - 1), band, 60));
    QVERIFY(near(image.pixel(drawn.bottomRight() - QPoint(1, 1)), band, 60));
    // White on either side of it, inside the frame.
    if (shown.width() < 220) {
        QCOMPARE(image.pixelColor(drawn.left() - 2, drawn.center().y()), QColor(Qt::white));
        QCOMPARE(image.pixelColor(drawn.right() + 2, drawn.center().y()), QColor(Qt::white));
    }
    if (shown.height() < 220) {
        QCOMPARE(image.pixelColor(drawn.center().x(), drawn.top() - 2), QColor(Qt::white));
        QCOMPARE(image.pixelColor(drawn.center().x(), drawn.bottom() + 2), QColor(Qt::white));
    }
    QCOMPARE(image.pixelColor(221, 221), QColor(255, 0, 0));
    QCOMPARE(image.pixelColor(221, 100), QColor(255, 0, 0));
    QCOMPARE(image.pixelColor(100, 221), QColor(255, 0, 0));
}

void TestPreviewWindow::readsTheFileAtEveryCall()
{
    PreviewWindow preview(*m_app->thumbnails, nullptr);
    const QColor first(200, 0, 0), second(0, 0, 200);
    QVERIFY(m_app->writeCacheFile(QStringLiteral("7"), solidPicture(30, 30, first)));
    QVERIFY(m_app->writeCacheFile(QStringLiteral("8"), solidPicture(30, 30, second)));
    QVERIFY(preview.showPicture(QStringLiteral("7")));
    QVERIFY(near(preview.picture().pixel(0, 0), first));
    QVERIFY(preview.showPicture(QStringLiteral("8")));
    QVERIFY(near(preview.picture().pixel(0, 0), second));
    // The same id again after its file changed: the new picture.
    QVERIFY(m_app->writeCacheFile(QStringLiteral("8"), solidPicture(30, 30, first)));
    QVERIFY(preview.showPicture(QStringLiteral("8")));
    QVERIFY(near(preview.picture().pixel(0, 0), first));
}

void TestPreviewWindow::keepsThePictureOnFailure_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("file"); // written at the id's cache path; empty: no file
    QTest::newRow("no file yet") << QStringLiteral("9") << QByteArray();
    QTest::newRow("damaged file") << QStringLiteral("9") << QByteArray("\xFF\xD8\xFF garbage", 12);
    QTest::newRow("one byte") << QStringLiteral("9") << QByteArray(1, '\0');
    QTest::newRow("not a cache key") << QStringLiteral("9a") << QByteArray("jpeg"); // replaced by a real JPEG
    QTest::newRow("empty id") << QString() << QByteArray();
}

void TestPreviewWindow::keepsThePictureOnFailure()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, file);
    PreviewWindow preview(*m_app->thumbnails, nullptr);
    const QColor shown(10, 160, 160);
    QVERIFY(m_app->writeCacheFile(QStringLiteral("1"), solidPicture(30, 30, shown)));
    QVERIFY(preview.showPicture(QStringLiteral("1")));

    if (file == "jpeg") {
        // A perfectly good picture under a name that is no item id is never read.
        QFile f(m_app->thumbnails->folder() + id + QStringLiteral(".jpg"));
        const QByteArray bytes = tessaly::test::pictureBytes(QStringLiteral("x.jpg"), solidPicture(30, 30, Qt::red));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    } else if (!file.isEmpty()) {
        QFile f(m_app->thumbnails->path(id));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    }
    QVERIFY(!preview.showPicture(id));
    QCOMPARE(preview.picture().size(), QSize(30, 30));
    QVERIFY(near(preview.picture().pixel(0, 0), shown));
}

QTEST_MAIN(TestPreviewWindow)
#include "tst_previewwindow.moc"
