#pragma once
#include <QWidget>

class PageBox;
class QPushButton;

// The paging strip under the list: the previous and next page buttons around the page box, which
// offers the pages the list has (1 to 99 while that is not known). Disabled until a list can be paged;
// the next page button is off on the last page.
class PagingBar : public QWidget {
    Q_OBJECT
public:
    explicit PagingBar(QWidget* parent = nullptr);

    // The page shown in the box, from 1.
    void setPage(int page);
    // The pages the box offers, 1 to count (at least the first).
    void setPageCount(int count);
    // Adds owner's keys for the page buttons and for reading the page again.
    void addKeys(QWidget* owner);

Q_SIGNALS:
    void previousRequested();
    void nextRequested();
    // The user chose the page in the box's list, also when it is the page shown.
    void pageChosen(int page);
    void reloadRequested();

private:
    void updateNextButton();

    int m_page = 1;
    int m_pageCount = 99;
    QPushButton* m_previousButton = nullptr;
    PageBox* m_pageBox = nullptr;
    QPushButton* m_nextButton = nullptr;
};
