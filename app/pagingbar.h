#pragma once
#include <QWidget>

class PageBox;
class QPushButton;

// The paging strip under the list: the previous and next page buttons around the page box (1 to 99).
// Disabled until a list can be paged.
class PagingBar : public QWidget {
    Q_OBJECT
public:
    explicit PagingBar(QWidget* parent = nullptr);

    // The page shown in the box, from 1.
    void setPage(int page);
    // Adds owner's keys for the page buttons and for reading the page again.
    void addKeys(QWidget* owner);

Q_SIGNALS:
    void previousRequested();
    void nextRequested();
    // The user chose the page in the box's list, also when it is the page shown.
    void pageChosen(int page);
    void reloadRequested();

private:
    QPushButton* m_previousButton = nullptr;
    PageBox* m_pageBox = nullptr;
    QPushButton* m_nextButton = nullptr;
};
