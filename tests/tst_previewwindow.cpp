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

// A picture whose top-left 220 x 220 pixels are one colour and the rest another.
QImage quartered(int size, const QColor& inside, const QColor& outside)
{
    QImage image = solidPicture(size, size, outside);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 220, 220), inside);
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
    void largePictureIsCut();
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
    // Unscaled from (1, 1).
    QVERIFY(near(image.pixel(1, 1), colour));
    QVERIFY(near(image.pixel(50, 40), colour));
    QCOMPARE(image.pixelColor(51, 20), QColor(Qt::white));
    QCOMPARE(image.pixelColor(20, 41), QColor(Qt::white));
    QCOMPARE(image.pixelColor(220, 220), QColor(Qt::white));
}

void TestPreviewWindow::largePictureIsCut()
{
    PreviewWindow preview(*m_app->thumbnails, nullptr);
    const QColor inside(240, 200, 0), outside(0, 0, 250);
    QVERIFY(m_app->writeCacheFile(QStringLiteral("502"), quartered(400, inside, outside)));
    QVERIFY(preview.showPicture(QStringLiteral("502")));
    const QImage image = render(preview);
    QVERIFY(near(image.pixel(1, 1), inside));
    QVERIFY(near(image.pixel(216, 216), inside));
    QVERIFY(near(image.pixel(216, 1), inside));
    // Nothing of the picture beyond its top-left 220 x 220 pixels, and the frame stays whole.
    for (int y = 0; y < 222; ++y)
        for (int x = 0; x < 222; ++x)
            QVERIFY2(!near(image.pixel(x, y), outside, 60), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    QCOMPARE(image.pixelColor(221, 221), QColor(255, 0, 0));
    QCOMPARE(image.pixelColor(221, 100), QColor(255, 0, 0));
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
