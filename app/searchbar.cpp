#include "app/searchbar.h"

#include "app/panelparts.h"
#include "skin/zipfile.h"
#include "views/picturebutton.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace {

// The sort box's width, and where the keyword edit ends in a bar at its first width.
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
}

void SearchBar::setExtraWidth(int extra)
{
    m_extraWidth = std::max(0, extra);
    layOut();
}

void SearchBar::layOut()
{
    // The keyword edit fills the bar up to the search button, and takes the width the bar has gained.
    m_sortBox->setGeometry(8, 9, kSortBoxWidth, 22);
    m_keywordLabel->setGeometry(m_sortBox->x() + kSortBoxWidth + 6, 14, 48, 13);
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

void SearchBar::addKeys(QWidget* owner)
{
    QAction* findAction = addKey(owner, "findAction", QKeySequence::Find);
    connect(findAction, &QAction::triggered, this, [this] {
        m_edit->setFocus(Qt::ShortcutFocusReason);
        m_edit->selectAll();
    });
    m_edit->setToolTip(withKey(QStringLiteral("输入关键字，回车搜索"), findAction));
}
