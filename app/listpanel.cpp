/*
 * Builds the sort bar, caption and rows, and turns what the user does in the bar into signals; it
 * runs no query itself. Sort presses leave as column numbers. Filter input goes through
 * applyFilter, which either emits one filterRequested or hands the offending price to
 * refuseFilter. The filter controls exist only when the constructor was asked for them, and an
 * empty m_filterStrip is how the later methods tell. Places within the bar are fixed, while
 * resizeEvent fits the bar, caption and rows to the panel.
 */
#include "app/listpanel.h"

#include "app/panelparts.h"
#include "skin/zipfile.h"
#include "views/itemview.h"
#include "views/listnote.h"
#include "views/picturebutton.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolTip>

namespace {

// The line above the rows that says what is listed.
constexpr int kCaptionHeight = 20;
// The highest price in whole yuan the platform takes for a range.
constexpr qint64 kHighestPrice = 100000000;

} // namespace

ListPanel::ListPanel(Skin& skin, PreviewWindow& preview, bool withFilterStrip, QWidget* parent) : QFrame(parent)
{
    dressAsSkinnedPanel(this, "listPanel");
    m_sortBar = plainPanel(this, "sortBar");
    // Made before the bar's other children, so it is stacked beneath them as their background.
    m_sortBarPicture = new QLabel(m_sortBar);
    m_sortBarPicture->setScaledContents(true);
    auto* sortLabel = new QLabel(QStringLiteral("排序切换："), m_sortBar);
    sortLabel->setObjectName(QStringLiteral("sortLabel"));
    sortLabel->setGeometry(10, 8, 60, 12);
    sortLabel->setFont(panelFont({QStringLiteral("新宋体"), QStringLiteral("NSimSun")}, 12));
    QPalette sortPalette = sortLabel->palette();
    sortPalette.setColor(QPalette::WindowText, QColor(76, 76, 76));
    sortLabel->setPalette(sortPalette);
    // Makes one button on the bar; only x and width differ, as all share the top at 3 and the
    // height of 19. The captions are UTF-8 literals, hence fromUtf8.
    const auto sortButton = [this](const char* name, int x, int w, const char* caption, const char* hint) {
        auto* b = new PictureButton(m_sortBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromUtf8(caption));
        b->setGeometry(x, 3, w, 19);
        b->setToolTip(QString::fromUtf8(hint));
        return b;
    };
    m_creditSortButton = sortButton("creditSortButton", 68, 42, "信用", "信用升降排序");
    m_priceSortButton = sortButton("priceSortButton", 111, 46, "价格", "价格升降排序");
    m_salesSortButton = sortButton("salesSortButton", 160, 42, "销量", "销量升降排序");
    m_cashBackSortButton = sortButton("cashBackSortButton", 203, 46, "返现", "返现金额升降排序");
    m_cashBackSortButton->setVisible(false);
    m_backButton = new PictureButton(m_sortBar);
    m_backButton->setObjectName(QStringLiteral("backToShopButton"));
    m_backButton->setText(QStringLiteral("返回"));
    m_backButton->setGeometry(0, 0, 73, 23);
    // Stays hidden until setBackVisible shows it.
    m_backButton->setVisible(false);

    // The caption is a child of the panel, not of the bar, and paints its own white background so
    // that the panel does not show through behind the text.
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("listCaption"));
    m_caption->setTextFormat(Qt::PlainText); // a keyword or category name is shown as it is
    m_caption->setFont(panelFont({QStringLiteral("新宋体"), QStringLiteral("NSimSun")}, 12));
    m_caption->setContentsMargins(10, 0, 10, 0);
    m_caption->setAutoFillBackground(true);
    QPalette captionPalette = m_caption->palette();
    captionPalette.setColor(QPalette::Window, QColor(255, 255, 255));
    captionPalette.setColor(QPalette::WindowText, QColor(76, 76, 76));
    m_caption->setPalette(captionPalette);

    m_itemView = new ItemView(skin, preview, this);
    m_itemView->setObjectName(QStringLiteral("itemView"));
    m_itemView->setFrameShape(QFrame::NoFrame);
    m_note = new ListNote(m_itemView);
    // Must come after the sort buttons are made, because the strip hides one of them and moves two
    // others.
    if (withFilterStrip)
        buildFilterStrip();

    // These numbers are the same columns markSortButton takes, in the order of its array; change
    // both together.
    connect(m_creditSortButton, &QAbstractButton::clicked, this, [this] { Q_EMIT sortPressed(0); });
    connect(m_priceSortButton, &QAbstractButton::clicked, this, [this] { Q_EMIT sortPressed(1); });
    connect(m_salesSortButton, &QAbstractButton::clicked, this, [this] { Q_EMIT sortPressed(2); });
    connect(m_backButton, &QAbstractButton::clicked, this, &ListPanel::backRequested);
}

void ListPanel::buildFilterStrip()
{
    // The platform orders the whole result: the credit button goes (it has no such order), and a
    // strip narrows the result to coupons, Tmall and a price range.
    m_creditSortButton->setVisible(false);
    // Closes the gap the credit button leaves: price now covers 68 to 114 and sales 117 to 159,
    // which frees the room from 172 on for the filter controls.
    m_priceSortButton->move(68, m_priceSortButton->y());
    m_salesSortButton->move(117, m_salesSortButton->y());
    const auto place = [](QWidget* w, const char* name, int x, int width) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(x, 3, width, 19);
        w->setFont(panelFont({QStringLiteral("新宋体"), QStringLiteral("NSimSun")}, 12));
    };
    m_couponFilter = new QCheckBox(QStringLiteral("有券"), m_sortBar);
    place(m_couponFilter, "couponFilter", 172, 52);
    m_tmallFilter = new QCheckBox(QStringLiteral("天猫"), m_sortBar);
    place(m_tmallFilter, "tmallFilter", 226, 52);
    auto* priceLabel = new QLabel(QStringLiteral("价格"), m_sortBar);
    place(priceLabel, "priceRangeLabel", 282, 28);
    m_minPriceEdit = new QLineEdit(m_sortBar);
    place(m_minPriceEdit, "minPriceEdit", 310, 52);
    auto* dash = new QLabel(QStringLiteral("-"), m_sortBar);
    place(dash, "priceRangeDash", 364, 8);
    m_maxPriceEdit = new QLineEdit(m_sortBar);
    place(m_maxPriceEdit, "maxPriceEdit", 374, 52);
    for (QLineEdit* edit : {m_minPriceEdit, m_maxPriceEdit}) {
        // Digits only; the range is checked when the filter is asked for, so that Return on a price
        // too large says why instead of doing nothing.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,12}")), edit));
        edit->setPlaceholderText(QStringLiteral("元"));
        connect(edit, &QLineEdit::returnPressed, this, &ListPanel::applyFilter);
    }
    auto* apply = new QPushButton(QStringLiteral("筛选"), m_sortBar);
    place(apply, "applyFilterButton", 430, 44);
    connect(apply, &QPushButton::clicked, this, &ListPanel::applyFilter);
    // Connected to clicked, not toggled: setChecked in clearFilter does not emit clicked, so
    // clearing both boxes does not send a request for each.
    connect(m_couponFilter, &QCheckBox::clicked, this, &ListPanel::applyFilter);
    connect(m_tmallFilter, &QCheckBox::clicked, this, &ListPanel::applyFilter);
    // Holds the controls that take input; the price label and the dash are left out, so
    // setFilterEnabled does not touch them.
    m_filterStrip = {m_couponFilter, m_tmallFilter, m_minPriceEdit, m_maxPriceEdit, apply};
}

// Reads the whole strip anew each time, so ticking a box also applies prices typed but not yet
// confirmed. Nothing is emitted until both prices have passed.
void ListPanel::applyFilter()
{
    ListFilter filter;
    filter.couponOnly = m_couponFilter->isChecked();
    filter.tmallOnly = m_tmallFilter->isChecked();
    for (QLineEdit* edit : {m_minPriceEdit, m_maxPriceEdit}) {
        // An empty edit leaves its bound unset, which differs from a typed 0.
        if (edit->text().isEmpty())
            continue;
        bool ok = false;
        const qint64 value = edit->text().toLongLong(&ok);
        // The validator lets through up to twelve digits, which fit in qint64 but not always in
        // int. Checking against kHighestPrice first keeps the narrowing to int below lossless:
        // 100000000 passes, 100000001 is refused.
        if (!ok || value > kHighestPrice) {
            refuseFilter(edit, QStringLiteral("价格请填写 0 到 %1 之间的整数（元）").arg(kHighestPrice));
            return;
        }
        (edit == m_minPriceEdit ? filter.minPrice : filter.maxPrice) = int(value);
    }
    // Compared only when both bounds are given. A range of 50 to 20 is refused, 50 to 50 is
    // accepted, and 50 with no upper price passes unchecked.
    if (filter.minPrice && filter.maxPrice && *filter.minPrice > *filter.maxPrice) {
        refuseFilter(m_minPriceEdit, QStringLiteral("最低价不能高于最高价"));
        return;
    }
    Q_EMIT filterRequested(filter);
}

// Focuses the edit and selects its text so that typing replaces the refused price. The reason is
// shown just below the edit and also emitted.
void ListPanel::refuseFilter(QLineEdit* edit, const QString& reason)
{
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), reason, edit);
    Q_EMIT filterRefused(reason);
}

void ListPanel::clearFilter()
{
    // Without the strip the filter pointers below are null, so this return must stay first.
    if (m_filterStrip.isEmpty())
        return;
    m_couponFilter->setChecked(false);
    m_tmallFilter->setChecked(false);
    m_minPriceEdit->clear();
    m_maxPriceEdit->clear();
    // Sent once, after all four controls are empty, with a default ListFilter rather than by way
    // of applyFilter.
    Q_EMIT filterRequested(ListFilter());
}

// Sets all three buttons on each call, so the former mark goes without being remembered. With -1
// no index matches and every mark is cleared.
void ListPanel::markSortButton(int column)
{
    PictureButton* const buttons[] = {m_creditSortButton, m_priceSortButton, m_salesSortButton};
    for (int i = 0; i < 3; ++i) {
        PictureButton* button = buttons[i];
        button->setMarked(column == i);
        // Read with the button's caption by assistive technology.
        button->setAccessibleDescription(column == i ? QStringLiteral("当前排序") : QString());
    }
}

void ListPanel::setCaption(const QString& text)
{
    m_caption->setText(text);
    m_caption->setToolTip(text); // whole, where the line is too narrow for it
}

void ListPanel::setModel(QAbstractItemModel* model)
{
    m_itemView->setModel(model);
    // Called after the view has its new model, since the note sits inside that view; keep this
    // order.
    m_note->followModel();
}

void ListPanel::dress(ZipFile& archive)
{
    QImage picture;
    // If the picture cannot be loaded, the label keeps what it had and the buttons are still
    // dressed.
    if (archive.loadBitmap(QStringLiteral("t_top"), picture))
        m_sortBarPicture->setPixmap(QPixmap::fromImage(picture));
    m_creditSortButton->setStatePictures(archive, QStringLiteral("xin"));
    m_priceSortButton->setStatePictures(archive, QStringLiteral("jia"));
    m_salesSortButton->setStatePictures(archive, QStringLiteral("xiao"));
    m_cashBackSortButton->setStatePictures(archive, QStringLiteral("fan"));
    m_backButton->setStatePictures(archive, QStringLiteral("b_shop"));
}

void ListPanel::setBackVisible(bool visible)
{
    m_backButton->setVisible(visible);
}

void ListPanel::setFilterEnabled(bool enabled)
{
    // The list is empty when there is no strip, so the call then does nothing. as_const keeps the
    // loop from detaching the shared list.
    for (QWidget* w : std::as_const(m_filterStrip))
        w->setEnabled(enabled);
}

void ListPanel::addKeys(QWidget* owner)
{
    QAction* back = addKey(owner, "backAction", QKeySequence(Qt::Key_Escape));
    // The key goes through the button itself, so its state decides whether the key acts.
    connect(back, &QAction::triggered, this, [this] { clickIfAvailable(m_backButton); });
    m_backButton->setToolTip(withKey(QStringLiteral("返回"), back));
}

void ListPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The strip is docked to the top of the panel and the list fills the rest.
    const QRect inner = contentsRect();
    // Starts from contentsRect, so the panel's frame stays uncovered. The bar takes 25 and the
    // caption 20: with 500 of inner height the rows begin 45 down and get 455.
    m_sortBar->setGeometry(inner.x(), inner.y(), inner.width(), 25);
    m_sortBarPicture->setGeometry(0, 0, m_sortBar->width(), m_sortBar->height());
    m_caption->setGeometry(inner.x(), inner.y() + 25, inner.width(), kCaptionHeight);
    const int rowsTop = 25 + kCaptionHeight;
    m_itemView->setGeometry(inner.x(), inner.y() + rowsTop, inner.width(), inner.height() - rowsTop);
    // The button is 73 wide, so it ends 2 short of the bar's right edge: on a bar of 691 it runs
    // from 616 to 689.
    m_backButton->move(m_sortBar->width() - 75, m_backButton->y());
    // The list's one column is the list's width less 20: its rows take that width from the list.
    m_itemView->doItemsLayout();
}
