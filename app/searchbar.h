#pragma once
#include <QFrame>

class PictureButton;
class QComboBox;
class QLabel;
class QLineEdit;
class ZipFile;

// The search panel above the list: the sort box, the keyword edit and the search button.
class SearchBar : public QFrame {
    Q_OBJECT
public:
    explicit SearchBar(QWidget* parent = nullptr);

    void dress(ZipFile& archive);
    // How much wider than at its first size the bar is: the keyword edit takes that width.
    void setExtraWidth(int extra);
    // The sort box's entries, the first chosen.
    void setSortEntries(const QStringList& captions);
    // Shows the entry; -1 shows none.
    void setSortIndex(int index);
    void setSortEnabled(bool enabled);
    void clearSearch();
    // Says beside the keyword edit what a search wants, and takes the keyboard there.
    void showHint(const QString& text);
    // Adds owner's key that takes the keyboard to the keyword edit.
    void addKeys(QWidget* owner);

Q_SIGNALS:
    // Return in the edit, or the button.
    void searchRequested(const QString& text);
    // The user chose the sort box's entry, also when it is the one shown.
    void sortChosen(int index);

private:
    // The sort box's width: its first width, or more where an entry needs it.
    int sortBoxWidth() const;
    void layOut();

    QComboBox* m_sortBox = nullptr;
    QLabel* m_keywordLabel = nullptr;
    QLineEdit* m_edit = nullptr;
    PictureButton* m_button = nullptr;
    int m_extraWidth = 0;
};
