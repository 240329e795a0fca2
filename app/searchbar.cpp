#include "app/searchbar.h"

#include "app/panelparts.h"
#include "skin/zipfile.h"
#include "views/picturebutton.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolTip>

#include <algorithm>

namespace {

// The sort box's width at least, and where the keyword edit ends in a bar at its first width.
constexpr int kSortBoxWidth = 120;
constexpr int kEditRight = 571;

} // namespace

SearchBar::SearchBar(QWidget* parent) : QFrame(parent)
{
    dressAsSkinnedPanel(this, "searchPanel");
    m_sortBox = new QComboBox(this);
    m_sortBox->setObjectName(QStringLiteral("sortBox"));
    m_sortBox->setGeometry(8, 9, kSortBoxWidth, 22);
    m_sortBox->setMaxVisibleItems(8);
    m_sortBox->setFont(panelFont({QStringLiteral("Arial")}, 14));
    m_keywordLabel = new QLabel(QStringLiteral("关键字："), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("searchEdit"));
    m_edit->setFont(panelFont({QStringLiteral("Arial")}, 14));
    m_button = new PictureButton(this);
    m_button->setObjectName(QStringLiteral("searchButton"));
    m_button->setText(QStringLiteral("搜索"));
    layOut();

    const auto search = [this] { Q_EMIT searchRequested(m_edit->text()); };
    connect(m_edit, &QLineEdit::returnPressed, this, search);
    connect(m_button, &QAbstractButton::clicked, this, search);
    connect(m_sortBox, &QComboBox::activated, this, &SearchBar::sortChosen);
}

void SearchBar::dress(ZipFile& archive)
{
    m_button->setStatePictures(archive, QStringLiteral("b_serch"));
}

void SearchBar::setSortEntries(const QStringList& captions)
{
    m_sortBox->clear();
    m_sortBox->addItems(captions);
    m_sortBox->setCurrentIndex(0);
    // The drop-down is at least as wide as its longest entry, with room for its frame and scroll bar.
    QAbstractItemView* view = m_sortBox->view();
    view->ensurePolished(); // measured in the font and frame the skin gives it
    const int scrollBar = captions.size() > m_sortBox->maxVisibleItems()
                              ? view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view)
                              : 0;
    view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth() + scrollBar);
    layOut();
}

void SearchBar::setExtraWidth(int extra)
{
    m_extraWidth = std::max(0, extra);
    layOut();
}

int SearchBar::sortBoxWidth() const
{
    int text = 0;
    const QFontMetrics metrics = m_sortBox->fontMetrics();
    for (int i = 0; i < m_sortBox->count(); ++i)
        text = std::max(text, metrics.horizontalAdvance(m_sortBox->itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(m_sortBox);
    const QSize needed =
        m_sortBox->style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, metrics.height()), m_sortBox);
    return std::max(kSortBoxWidth, needed.width());
}

void SearchBar::layOut()
{
    // The sort box keeps its width unless an entry needs more; the keyword edit fills the bar up to
    // the search button, and takes the width the bar has gained.
    const int sortWidth = sortBoxWidth();
    m_sortBox->setGeometry(8, 9, sortWidth, 22);
    m_keywordLabel->setGeometry(m_sortBox->x() + sortWidth + 6, 14, 48, 13);
    const int editLeft = m_keywordLabel->x() + 47;
    const int editRight = kEditRight + m_extraWidth;
    m_edit->setGeometry(editLeft, 5, editRight - editLeft, 22);
    m_button->setGeometry(editRight + 5, 4, 106, 27);
}

void SearchBar::setSortIndex(int index)
{
    m_sortBox->setCurrentIndex(index);
}

void SearchBar::setSortEnabled(bool enabled)
{
    m_sortBox->setEnabled(enabled);
}

void SearchBar::clearSearch()
{
    m_edit->clear();
}

void SearchBar::showHint(const QString& text)
{
    m_edit->setFocus(Qt::OtherFocusReason);
    QToolTip::showText(m_edit->mapToGlobal(QPoint(0, m_edit->height())), text, m_edit);
}

void SearchBar::addKeys(QWidget* owner)
{
    QAction* findAction = addKey(owner, "findAction", QKeySequence::Find);
    connect(findAction, &QAction::triggered, this, [this] {
        m_edit->setFocus(Qt::ShortcutFocusReason);
        m_edit->selectAll();
    });
    m_edit->setToolTip(withKey(QStringLiteral("输入关键字，回车搜索"), findAction));
}
