#pragma once
#include <QFrame>

class CategoryView;
class ListNote;
class PictureButton;
class QAbstractItemModel;
class QLabel;
class GifAnimation;
class ZipFile;

// The category panel left of the list: the favourites button, the header picture, the category tree
// with the note that says why it is empty, and the loading picture shown over the tree while its top
// level is read.
class CategoryPanel : public QFrame {
    Q_OBJECT
public:
    explicit CategoryPanel(QWidget* parent = nullptr);

    // The tree's model stays the caller's.
    void setModel(QAbstractItemModel* model);
    // Dresses the button, the header and the tree's marks in the skin's pictures.
    void dress(ZipFile& archive);
    // The animation played over the tree while it loads (a GIF's bytes).
    void setLoadingPicture(const QByteArray& gif);
    void showLoading(bool loading);
    // Shown inside an empty tree; over a tree it is the tree's tip.
    void setNote(const QString& text);
    // No category is chosen in the tree any more (a keyword is listed).
    void clearChoice();

Q_SIGNALS:
    void favoritesRequested();
    // The user chose a category to list.
    void categoryRequested(const QString& cid, const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PictureButton* m_favoritesButton = nullptr;
    QLabel* m_headerPicture = nullptr;
    CategoryView* m_view = nullptr;
    QWidget* m_loadingPanel = nullptr;
    QLabel* m_loadingPicture = nullptr;
    GifAnimation* m_loadingAnimation = nullptr; // the loading picture's
    ListNote* m_note = nullptr;
};
