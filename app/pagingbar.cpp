/*
 * Lays out the paging strip and turns its clicks, page choices and keys into signals. It does not
 * turn the page itself: the stored page changes only through setPage(). Both setters end in
 * updateNextButton(), which compares the stored page with the stored count. The two page keys
 * click their buttons rather than emit, so a disabled strip ignores them.
 */
#include "app/pagingbar.h"

#include "app/panelparts.h"
#include "views/pagebox.h"

#include <QAction>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

PagingBar::PagingBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pagePanel"));
    setGeometry(0, 0, 219, 24);
    setEnabled(false);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    setPalette(white);

    m_previousButton = new QPushButton(QStringLiteral("上一页"), this);
    m_previousButton->setObjectName(QStringLiteral("previousPageButton"));
    m_previousButton->setGeometry(1, 0, 65, 23);
    m_pageBox = new PageBox(this);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    m_pageBox->setGeometry(69, 0, 81, 20);
    m_pageBox->setFont(panelFont({QStringLiteral("Arial")}, 14));
    m_nextButton = new QPushButton(QStringLiteral("下一页"), this);
    m_nextButton->setObjectName(QStringLiteral("nextPageButton"));
    m_nextButton->setGeometry(153, 0, 65, 23);
    // Fills the box with the initial 99 pages; this must follow the making of the next button,
    // which updateNextButton() dereferences.
    setPageCount(m_pageCount);

    connect(m_previousButton, &QPushButton::clicked, this, &PagingBar::previousRequested);
    connect(m_nextButton, &QPushButton::clicked, this, &PagingBar::nextRequested);
    // activated comes only from a user's choice, so setCurrentIndex() in the setters is not
    // reported back as pageChosen.
    connect(m_pageBox, &QComboBox::activated, this, [this] {
        bool ok = false;
        const int page = m_pageBox->currentText().toInt(&ok);
        Q_EMIT pageChosen(ok ? page : 1);
    });
}

void PagingBar::setPage(int page)
{
    m_page = page;
    m_pageBox->setCurrentIndex(page - 1);
    updateNextButton();
}

void PagingBar::setPageCount(int count)
{
    m_pageCount = count;
    const int entries = std::max(count, 1);
    if (m_pageBox->count() != entries) {
        // Clearing and refilling pass through other current indexes, which listeners should not
        // see.
        const QSignalBlocker quiet(m_pageBox);
        m_pageBox->clear();
        for (int i = 1; i <= entries; ++i)
            m_pageBox->addItem(QString::number(i));
    }
    // m_page is kept even beyond the count: with page 5 and count 3 the box shows index 2, page 3,
    // and the next button is off because 5 < 3 is false.
    m_pageBox->setCurrentIndex(std::min(m_page, entries) - 1);
    updateNextButton();
}

void PagingBar::updateNextButton()
{
    m_nextButton->setEnabled(m_page < m_pageCount);
}

void PagingBar::addKeys(QWidget* owner)
{
    QAction* previous = addKey(owner, "previousPageAction", QKeySequence(Qt::ALT | Qt::Key_Left));
    connect(previous, &QAction::triggered, this, [this] { clickIfAvailable(m_previousButton); });
    m_previousButton->setToolTip(withKey(m_previousButton->text(), previous));
    QAction* next = addKey(owner, "nextPageAction", QKeySequence(Qt::ALT | Qt::Key_Right));
    connect(next, &QAction::triggered, this, [this] { clickIfAvailable(m_nextButton); });
    m_nextButton->setToolTip(withKey(m_nextButton->text(), next));
    // Reload has no button here, so its key emits the signal directly and its tip goes on the page
    // box.
    QAction* reload = addKey(owner, "reloadAction", QKeySequence::Refresh);
    connect(reload, &QAction::triggered, this, &PagingBar::reloadRequested);
    m_pageBox->setToolTip(withKey(QStringLiteral("刷新本页"), reload));
}
