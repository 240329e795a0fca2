#include "app/listpanel.h"

#include "app/panelparts.h"
#include "skin/zipfile.h"
#include "views/itemview.h"
#include "views/listnote.h"
#include "views/picturebutton.h"

#include <QAction>
#include <QCheckBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

ListPanel::ListPanel(Skin& skin, PreviewWindow& preview, bool withFilterStrip, QWidget* parent) : QFrame(parent)
{
    dressAsSkinnedPanel(this, "listPanel");
    m_sortBar = plainPanel(this, "sortBar");
    m_sortBarPicture = new QLabel(m_sortBar);
    m_sortBarPicture->setScaledContents(true);
    auto* sortLabel = new QLabel(QStringLiteral("排序切换："), m_sortBar);
    sortLabel->setObjectName(QStringLiteral("sortLabel"));
    sortLabel->setGeometry(10, 8, 60, 12);
    sortLabel->setFont(panelFont({QStringLiteral("新宋体"), QStringLiteral("NSimSun")}, 12));
    QPalette sortPalette = sortLabel->palette();
    sortPalette.setColor(QPalette::WindowText, QColor(76, 76, 76));
    sortLabel->setPalette(sortPalette);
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
    m_backButton->setVisible(false);

    m_itemView = new ItemView(skin, preview, this);
    m_itemView->setObjectName(QStringLiteral("itemView"));
    m_itemView->setFrameShape(QFrame::NoFrame);
    m_note = new ListNote(m_itemView);
    if (withFilterStrip)
        buildFilterStrip();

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
        edit->setValidator(new QIntValidator(0, 100000000, edit));
        edit->setPlaceholderText(QStringLiteral("元"));
        connect(edit, &QLineEdit::returnPressed, this, &ListPanel::applyFilter);
    }
    auto* apply = new QPushButton(QStringLiteral("筛选"), m_sortBar);
    place(apply, "applyFilterButton", 430, 44);
    connect(apply, &QPushButton::clicked, this, &ListPanel::applyFilter);
    connect(m_couponFilter, &QCheckBox::clicked, this, &ListPanel::applyFilter);
    connect(m_tmallFilter, &QCheckBox::clicked, this, &ListPanel::applyFilter);
    m_filterStrip = {m_couponFilter, m_tmallFilter, m_minPriceEdit, m_maxPriceEdit, apply};
}

void ListPanel::applyFilter()
{
    ListFilter filter;
    filter.couponOnly = m_couponFilter->isChecked();
    filter.tmallOnly = m_tmallFilter->isChecked();
    const auto yuan = [](const QLineEdit* edit) -> std::optional<int> {
        bool ok = false;
        const int value = edit->text().toInt(&ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    };
    filter.minPrice = yuan(m_minPriceEdit);
    filter.maxPrice = yuan(m_maxPriceEdit);
    if (filter.minPrice && filter.maxPrice && *filter.minPrice > *filter.maxPrice) {
        Q_EMIT filterRefused(QStringLiteral("最低价不能高于最高价"));
        return;
    }
    Q_EMIT filterRequested(filter);
}

void ListPanel::setModel(QAbstractItemModel* model)
{
    m_itemView->setModel(model);
    m_note->followModel();
}

void ListPanel::dress(ZipFile& archive)
{
    QImage picture;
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
    for (QWidget* w : std::as_const(m_filterStrip))
        w->setEnabled(enabled);
}

void ListPanel::addKeys(QWidget* owner)
{
    QAction* back = addKey(owner, "backAction", QKeySequence(Qt::Key_Escape));
    connect(back, &QAction::triggered, this, [this] { clickIfAvailable(m_backButton); });
    m_backButton->setToolTip(withKey(QStringLiteral("返回"), back));
}

void ListPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The strip is docked to the top of the panel and the list fills the rest.
    const QRect inner = contentsRect();
    m_sortBar->setGeometry(inner.x(), inner.y(), inner.width(), 25);
    m_sortBarPicture->setGeometry(0, 0, m_sortBar->width(), m_sortBar->height());
    m_itemView->setGeometry(inner.x(), inner.y() + 25, inner.width(), inner.height() - 25);
    m_backButton->move(m_sortBar->width() - 75, m_backButton->y());
    // The list's one column is the list's width less 20: its rows take that width from the list.
    m_itemView->doItemsLayout();
}
