// The window's panels on their own, without a window or a server: what each says the user asked for,
// from real clicks and keys on its own controls.
#include "app/categorypanel.h"
#include "app/listpanel.h"
#include "app/pagingbar.h"
#include "app/searchbar.h"
#include "tests/appfixture.h"
#include "views/gifanimation.h"
#include "views/previewwindow.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using tessaly::test::AppFixture;

// Lets a ListFilter travel inside a QVariant, which is how the filter test's data column holds it
// and how QSignalSpy records it as a signal argument. The macro specialises a Qt template, so it
// has to stay at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ListFilter)

namespace {

// A top-level window holding one panel, with the panel's keys, shown and active as the user sees it.
struct Host {
    // Owns the panel once show() has set the parent, so the tests create panels with a plain new
    // and do not delete them.
    QWidget window;
    // Sets the parent before showing the window: a child added to a window already visible would
    // stay hidden until shown itself. False means the window did not become active in time, and
    // focus and shortcuts depend on an active window.
    bool show(QWidget* panel, const QSize& size)
    {
        panel->setParent(&window);
        panel->setGeometry(QRect(QPoint(), size));
        window.resize(size);
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    // Looks a control up by object name and type through all levels below the window. A missing
    // control ends the whole run through qFatal, so callers use the result without a null check.
    template <class T = QWidget> T* part(const char* name) const
    {
        T* found = window.findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("the panel has no %s", name);
        return found;
    }
    // The point is in the control's own coordinates, so the window must have been shown and laid
    // out first.
    void click(const char* name) const
    {
        QWidget* w = part(name);
        QTest::mouseClick(w, Qt::LeftButton, Qt::KeyboardModifiers(), w->rect().center());
    }
};

// The list panel on a real skin, with its preview window and its keys.
struct ListRig : Host {
    // Declared before preview, so destroyed after it: the preview window is built on this
    // fixture's thumbnails.
    AppFixture app;
    // Also a child of window. The members of ListRig go before the Host base, so the preview
    // deletes itself out of the window's children first and is not deleted twice.
    std::unique_ptr<PreviewWindow> preview;
    // Null until open() gets that far; the destructor's delete is harmless if the fixture failed
    // to open.
    ListPanel* panel = nullptr;
    // The list goes before the preview window it shows pictures in.
    ~ListRig() { delete panel; }
    // The fixture opens first because its thumbnails and skin are dereferenced right after. The
    // panel in turn needs the preview window to exist. False means that the fixture failed or the
    // window never became active.
    bool open(bool withFilterStrip)
    {
        if (!app.open())
            return false;
        preview = std::make_unique<PreviewWindow>(*app.thumbnails, &window);
        panel = new ListPanel(*app.skin, *preview, withFilterStrip);
        panel->addKeys(&window);
        return show(panel, QSize(600, 400));
    }
};

} // namespace

// Each test builds its own Host or ListRig, so no state passes from one test to the next. A slot
// ending in _data fills the rows for the slot of the same name, which runs once per row.
class TestPanels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void categoryPanelAsksForTheFavourites();
    void categoryPanelShowsItsLoadingPicture();
    void outsizedLoadingPictureIsKeptWithinBounds();
    void stillLoadingPictureStopsAfterItsOneFrame();
    void searchBarAsksForTheTextTyped_data();
    void searchBarAsksForTheTextTyped();
    void searchBarReportsTheSortChosen();
    void searchKeyTakesTheKeyboardToTheEdit();
    void pagingBarButtonsAndKeys_data();
    void pagingBarButtonsAndKeys();
    void pagingBarReportsThePageChosen();
    void listPanelSortButtons_data();
    void listPanelSortButtons();
    void backButtonAndItsKey();
    void filterStripAsksForWhatItShows_data();
    void filterStripAsksForWhatItShows();
    void filterStripTakesNoInputWhileDisabled();
};

void TestPanels::categoryPanelAsksForTheFavourites()
{
    Host host;
    auto* panel = new CategoryPanel;
    QVERIFY(host.show(panel, QSize(205, 400)));
    // The spy starts after the panel is shown, so it counts what the click causes and nothing from
    // setting up.
    QSignalSpy asked(panel, &CategoryPanel::favoritesRequested);
    host.click("favoritesButton");
    QCOMPARE(asked.count(), 1);
    // The tree fills the panel below the header, and follows its height.
    QCOMPARE(host.part("categoryView")->geometry(), QRect(2, 64, 202, 335));
    // The tree's height is the panel's less 64 above and 1 below: 400 gives 335 and 500 gives 435.
    panel->resize(205, 500);
    QCOMPARE(host.part("categoryView")->height(), 435);
}

void TestPanels::categoryPanelShowsItsLoadingPicture()
{
    Host host;
    auto* panel = new CategoryPanel;
    // Two plain colours make the current frame readable from a single pixel.
    const QList<QImage> frames = {tessaly::test::solidPicture(8, 8, Qt::red),
                                  tessaly::test::solidPicture(8, 8, Qt::blue)};
    panel->setLoadingPicture(tessaly::test::gifBytes(frames, 50));
    QVERIFY(host.show(panel, QSize(205, 400)));
    QWidget* loadingPanel = host.part("loadingPanel");
    auto* animation = loadingPanel->findChild<GifAnimation*>();
    QVERIFY(animation);
    QCOMPARE(animation->frameCount(), 2);
    // The colour of the frame the panel's picture shows.
    const auto* picture = loadingPanel->findChild<QLabel*>();
    QVERIFY(picture);
    // Reads the label's pixmap anew on each call, as the comparisons below poll it while the
    // animation runs. The point (4, 4) lies in the middle of the 8 × 8 picture.
    const auto shown = [picture] { return picture->pixmap().toImage().pixelColor(4, 4); };
    QCOMPARE(shown(), QColor(Qt::red)); // the first frame at once

    panel->showLoading(true);
    QVERIFY(loadingPanel->isVisible());
    QVERIFY(animation->isRunning());
    // Frames change on a timer, so this polls until the colour appears or the wait runs out. Red,
    // blue and red again shows that playing wraps around and does not end on the last frame.
    QTRY_COMPARE(shown(), QColor(Qt::blue));
    QTRY_COMPARE(shown(), QColor(Qt::red)); // and round again
    panel->showLoading(false);
    QVERIFY(!loadingPanel->isVisible());
    // Hiding the panel must also stop the animation, not just put it out of sight.
    QVERIFY(!animation->isRunning());
}

// A skin whose loading picture is a GIF of many large frames (12 of 1000 × 1000 here, 48 MB decoded)
// keeps only as many frames as fit in the animation's bounds, and still plays them.
void TestPanels::outsizedLoadingPictureIsKeptWithinBounds()
{
    Host host;
    auto* panel = new CategoryPanel;
    QList<QImage> frames;
    // Even frames are red and odd ones blue, so blue can only come from a frame after the first.
    for (int i = 0; i < 12; ++i)
        frames.append(tessaly::test::solidPicture(1000, 1000, i % 2 ? Qt::blue : Qt::red));
    panel->setLoadingPicture(tessaly::test::gifBytes(frames, 50));
    QVERIFY(host.show(panel, QSize(205, 400)));
    auto* animation = host.part("loadingPanel")->findChild<GifAnimation*>();
    QVERIFY(animation);
    // The exact bound is left open: 2 to 11 frames pass. One frame could not play, and twelve
    // would mean that nothing was dropped.
    QVERIFY2(animation->frameCount() > 1 && animation->frameCount() < 12,
             qPrintable(QString::number(animation->frameCount())));
    // The limit is met by dropping frames, not by scaling them down.
    QCOMPARE(animation->frameSize(), QSize(1000, 1000));
    panel->showLoading(true);
    const auto* picture = host.part("loadingPanel")->findChild<QLabel*>();
    // Blue here proves that the shortened animation moves on from its first, red frame.
    QTRY_COMPARE(picture->pixmap().toImage().pixelColor(4, 4), QColor(Qt::blue));
}

// A loading picture of one frame: the animation finds no second frame when it first moves on, stops, and
// keeps showing the one it has.
void TestPanels::stillLoadingPictureStopsAfterItsOneFrame()
{
    Host host;
    auto* panel = new CategoryPanel;
    panel->setLoadingPicture(tessaly::test::gifBytes({tessaly::test::solidPicture(8, 8, Qt::green)}, 30));
    QVERIFY(host.show(panel, QSize(205, 400)));
    auto* animation = host.part("loadingPanel")->findChild<GifAnimation*>();
    QVERIFY(animation);
    panel->showLoading(true);
    // The stop comes only when the animation first tries to move on, some time after
    // showLoading(), so it has to be waited for.
    QTRY_VERIFY(!animation->isRunning());
    QCOMPARE(animation->frameCount(), 1);
    const auto* picture = host.part("loadingPanel")->findChild<QLabel*>();
    QCOMPARE(picture->pixmap().toImage().pixelColor(4, 4), QColor(Qt::green));
}

void TestPanels::searchBarAsksForTheTextTyped_data()
{
    QTest::addColumn<bool>("withButton");
    QTest::addColumn<QString>("typed");
    QTest::newRow("Return") << false << QStringLiteral("shoes");
    QTest::newRow("button") << true << QStringLiteral("red shoes");
    // An empty search is still a request: the click must send the signal once, with an empty text.
    QTest::newRow("button, nothing typed") << true << QString();
}

// Types into the edit and sends the search by button or by Return, as the row says. Both ways must
// give exactly one signal carrying the text as typed.
void TestPanels::searchBarAsksForTheTextTyped()
{
    QFETCH(bool, withButton);
    QFETCH(QString, typed);
    Host host;
    auto* bar = new SearchBar;
    QVERIFY(host.show(bar, QSize(700, 40)));
    QSignalSpy asked(bar, &SearchBar::searchRequested);
    host.click("searchEdit");
    QTest::keyClicks(host.part("searchEdit"), typed);
    if (withButton)
        host.click("searchButton");
    else
        QTest::keyClick(host.part("searchEdit"), Qt::Key_Return);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.at(0).at(0).toString(), typed);

    // Clearing is checked after the request, on an edit that holds text in the rows that typed
    // some.
    bar->clearSearch();
    QVERIFY(host.part<QLineEdit>("searchEdit")->text().isEmpty());
}

void TestPanels::searchBarReportsTheSortChosen()
{
    Host host;
    auto* bar = new SearchBar;
    bar->setSortEntries({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    QVERIFY(host.show(bar, QSize(700, 40)));
    QSignalSpy chosen(bar, &SearchBar::sortChosen);
    // Down on the closed box moves the choice at once. The box starts on its first entry, so two
    // presses go from 0 to 1 and then 2, each reported with its index.
    auto* box = host.part<QComboBox>("sortBox");
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(chosen.at(1).at(0).toInt(), 2);

    // What the box shows from outside is no choice of the user's.
    bar->setSortIndex(0);
    // An index of -1 leaves no entry selected, and this too must pass without a signal.
    bar->setSortIndex(-1);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(box->currentIndex(), -1);
}

void TestPanels::searchKeyTakesTheKeyboardToTheEdit()
{
    Host host;
    auto* bar = new SearchBar;
    // A second place for the keyboard to be; without it the edit might have the focus already and
    // the key would prove nothing. Created before the window is shown, so that it appears together
    // with it.
    auto* elsewhere = new QLineEdit(&host.window);
    bar->addKeys(&host.window);
    QVERIFY(host.show(bar, QSize(700, 40)));
    // Placed just below the 40 pixel high bar, with the window made taller to take it in.
    elsewhere->move(0, 40);
    host.window.resize(700, 80);
    auto* edit = host.part<QLineEdit>("searchEdit");
    edit->setText(QStringLiteral("old words"));
    elsewhere->setFocus();
    QTRY_VERIFY(elsewhere->hasFocus());

    // Sent to the window and not to the edit, so only the shortcut set by addKeys() can move the
    // focus.
    QTest::keyClick(&host.window, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(edit->hasFocus());
    // The old words are selected, so the next typing replaces them.
    QCOMPARE(edit->selectedText(), QStringLiteral("old words"));
    QVERIFY(edit->toolTip().startsWith(QStringLiteral("输入关键字，回车搜索 (")));
}

void TestPanels::pagingBarButtonsAndKeys_data()
{
    QTest::addColumn<QString>("control"); // a button's name, or empty for the key
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("next");
    // The button rows leave key at 0, which the test does not read when a control is named.
    QTest::newRow("previous button") << "previousPageButton" << 0 << true << 1 << 0;
    QTest::newRow("next button") << "nextPageButton" << 0 << true << 0 << 1;
    QTest::newRow("Alt+Left") << "" << int(Qt::Key_Left) << true << 1 << 0;
    QTest::newRow("Alt+Right") << "" << int(Qt::Key_Right) << true << 0 << 1;
    QTest::newRow("Alt+Right while disabled") << "" << int(Qt::Key_Right) << false << 0 << 0;
    QTest::newRow("next button while disabled") << "nextPageButton" << 0 << false << 0 << 0;
}

// Presses one button or key per row and counts both signals, so a row for one direction also
// proves that the other stays silent. While the bar is disabled, neither the button nor the
// window-wide key may ask for a page.
void TestPanels::pagingBarButtonsAndKeys()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(bool, enabled);
    QFETCH(int, previous);
    QFETCH(int, next);
    Host host;
    auto* bar = new PagingBar;
    bar->addKeys(&host.window);
    QVERIFY(host.show(bar, QSize(219, 24)));
    QVERIFY(!bar->isEnabled()); // until a list can be paged
    bar->setEnabled(enabled);
    QSignalSpy previousAsked(bar, &PagingBar::previousRequested);
    QSignalSpy nextAsked(bar, &PagingBar::nextRequested);
    // The rows give only the arrow key; Alt is added here.
    if (control.isEmpty())
        QTest::keyClick(&host.window, Qt::Key(key), Qt::AltModifier);
    else
        host.click(control.toLatin1().constData());
    QCOMPARE(previousAsked.count(), previous);
    QCOMPARE(nextAsked.count(), next);
    QCOMPARE(host.part("nextPageButton")->toolTip(), QStringLiteral("下一页 (Alt+Right)"));
}

void TestPanels::pagingBarReportsThePageChosen()
{
    Host host;
    auto* bar = new PagingBar;
    bar->addKeys(&host.window);
    QVERIFY(host.show(bar, QSize(219, 24)));
    bar->setEnabled(true);
    bar->setPage(3);
    QSignalSpy chosen(bar, &PagingBar::pageChosen);
    QSignalSpy reload(bar, &PagingBar::reloadRequested);
    auto* box = host.part<QComboBox>("pageBox");
    QCOMPARE(box->currentText(), QStringLiteral("3"));
    QTest::keyClick(box, Qt::Key_Down); // opens the list
    QAbstractItemView* list = box->view();
    QTRY_VERIFY(list->isVisible());
    // The list opens on the current page 3, so two steps down reach 5. Only Return makes the
    // choice: one signal comes out, not one per step.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toInt(), 5);
    // Choosing a page must not count as a reload as well; that is left to F5 below.
    QCOMPARE(reload.count(), 0);

    QTest::keyClick(&host.window, Qt::Key_F5);
    QCOMPARE(reload.count(), 1);
}

void TestPanels::listPanelSortButtons_data()
{
    QTest::addColumn<bool>("withFilterStrip");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("column");
    QTest::newRow("credit") << false << "creditSortButton" << 0;
    QTest::newRow("price") << false << "priceSortButton" << 1;
    // There is no credit row with the strip, because that button is hidden there.
    QTest::newRow("sales") << false << "salesSortButton" << 2;
    QTest::newRow("price, beside the strip") << true << "priceSortButton" << 1;
    QTest::newRow("sales, beside the strip") << true << "salesSortButton" << 2;
}

void TestPanels::listPanelSortButtons()
{
    QFETCH(bool, withFilterStrip);
    QFETCH(QString, button);
    QFETCH(int, column);
    ListRig rig;
    QVERIFY(rig.open(withFilterStrip));
    // Where the platform sorts there is no order by credit, and the strip is there instead.
    QCOMPARE(rig.part("creditSortButton")->isVisible(), !withFilterStrip);
    // Uses findChild directly because the check box may rightly be absent, where part() would end
    // the run.
    QCOMPARE(rig.panel->findChild<QCheckBox*>(QStringLiteral("couponFilter")) != nullptr, withFilterStrip);
    QSignalSpy pressed(rig.panel, &ListPanel::sortPressed);
    rig.click(button.toLatin1().constData());
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.at(0).at(0).toInt(), column);
}

void TestPanels::backButtonAndItsKey()
{
    ListRig rig;
    QVERIFY(rig.open(false));
    QSignalSpy back(rig.panel, &ListPanel::backRequested);
    // Hidden outside the favourites: Escape does nothing.
    QTest::keyClick(&rig.window, Qt::Key_Escape);
    QCOMPARE(back.count(), 0);

    rig.panel->setBackVisible(true);
    QWidget* button = rig.part("backToShopButton");
    // The left edge is 600 - 2 - 75 = 523, and the 73 pixel width ends it at 596, 4 short of the
    // panel's edge.
    QCOMPARE(button->geometry(), QRect(600 - 2 - 75, 0, 73, 23)); // at the sort bar's right end
    QTest::keyClick(&rig.window, Qt::Key_Escape);
    rig.click("backToShopButton");
    // One request from Escape and one from the click.
    QCOMPARE(back.count(), 2);
}

void TestPanels::filterStripAsksForWhatItShows_data()
{
    QTest::addColumn<QString>("minPrice");
    QTest::addColumn<QString>("maxPrice");
    QTest::addColumn<bool>("coupon"); // clicked last; Return in the highest price otherwise
    QTest::addColumn<bool>("asked");
    QTest::addColumn<ListFilter>("expected");
    // Builds the expected filter; std::nullopt stands for a bound not set, and fields not named
    // here keep their defaults.
    const auto range = [](std::optional<int> lowest, std::optional<int> highest, bool coupon = false) {
        ListFilter f;
        f.minPrice = lowest;
        f.maxPrice = highest;
        f.couponOnly = coupon;
        return f;
    };
    QTest::newRow("a range") << QStringLiteral("10") << QStringLiteral("20") << false << true << range(10, 20);
    QTest::newRow("coupons from 30") << QStringLiteral("30") << QString() << true << true
                                     << range(30, std::nullopt, true);
    QTest::newRow("one price") << QStringLiteral("20") << QStringLiteral("20") << false << true << range(20, 20);
    // Equal prices are a valid range, as the row above shows, but 30 over 20 is refused. The
    // ListFilter() only fills the column, since nothing compares it when asked is false.
    QTest::newRow("lowest above highest")
        << QStringLiteral("30") << QStringLiteral("20") << false << false << ListFilter();
    // Letters never become a bound: the filter is still asked for, with the highest price alone.
    QTest::newRow("letters for the lowest")
        << QStringLiteral("abc") << QStringLiteral("20") << false << true << range(std::nullopt, 20);
}

void TestPanels::filterStripAsksForWhatItShows()
{
    QFETCH(QString, minPrice);
    QFETCH(QString, maxPrice);
    QFETCH(bool, coupon);
    QFETCH(bool, asked);
    QFETCH(ListFilter, expected);
    ListRig rig;
    QVERIFY(rig.open(true));
    QSignalSpy requested(rig.panel, &ListPanel::filterRequested);
    QSignalSpy refused(rig.panel, &ListPanel::filterRefused);
    // Each edit takes the keyboard from a click, as the user types into it.
    rig.click("minPriceEdit");
    QTest::keyClicks(rig.part("minPriceEdit"), minPrice);
    rig.click("maxPriceEdit");
    QTest::keyClicks(rig.part("maxPriceEdit"), maxPrice);
    // Ticking the coupon box is itself the request, so that row presses no Return.
    if (coupon)
        rig.click("couponFilter");
    else
        QTest::keyClick(rig.part("maxPriceEdit"), Qt::Key_Return);

    // Exactly one of the two signals comes for each attempt: the filter when it can be asked for,
    // or else the message for the user.
    QCOMPARE(requested.count(), asked ? 1 : 0);
    QCOMPARE(refused.count(), asked ? 0 : 1);
    if (asked)
        QVERIFY(requested.at(0).at(0).value<ListFilter>() == expected);
    else
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("最低价不能高于最高价"));
}

void TestPanels::filterStripTakesNoInputWhileDisabled()
{
    ListRig rig;
    QVERIFY(rig.open(true));
    QSignalSpy requested(rig.panel, &ListPanel::filterRequested);
    rig.panel->setFilterEnabled(false);
    rig.click("tmallFilter");
    rig.click("applyFilterButton");
    QCOMPARE(requested.count(), 0);
    // The box must stay unticked as well as silent; otherwise the click after enabling would
    // untick it.
    QVERIFY(!rig.part<QCheckBox>("tmallFilter")->isChecked());

    rig.panel->setFilterEnabled(true);
    rig.click("tmallFilter");
    // A single click on the box asks at once, without the apply button.
    QCOMPARE(requested.count(), 1);
    QVERIFY(requested.at(0).at(0).value<ListFilter>().tmallOnly);
}

// Creates a QApplication, which widgets need, and runs every test slot. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPanels)
#include "tst_panels.moc"
