#pragma once
#include <QFont>
#include <QImage>
#include <QList>
#include <QPersistentModelIndex>
#include <QTreeView>

class ZipFile;

// The category tree on screen, over a CategoryModel. The rows draw themselves from the model's roles,
// with their own indentation, the parent mark turned a quarter while a node is open, and the row
// under the pointer highlighted.
//
// A press of any button selects the node under it: on a node whose level has not been read it asks
// for the level (fetchMore), and the node opens once the level is read whole; a level that failed is
// asked for again on the next press; on a node already read it opens or closes the node. The second
// press of a double-click asks for the category's list and leaves the node as the first press left
// it. A press over empty space does nothing, and the tree never opens or closes a node on its own
// handling of a press or a double-click. The tree's keys open a node as usual, which reads its level
// through the model's fetch; an open node whose level then fails closes.
class CategoryView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    explicit CategoryView(QWidget* parent = nullptr);
    ~CategoryView() override;

    // The mark drawn before a parent category is the skin's "class_1"; a skin without one draws none.
    void loadParentMark(ZipFile& archive);
    const QImage& parentMark() const { return m_parentMark; }
    // The row under the pointer; invalid when none. The hover stays on the last row pointed at when the
    // pointer leaves the tree, until it moves over the tree again.
    QModelIndex hotRow() const { return m_hotNode; }

    static int levelOf(const QModelIndex& index);
    static int pictureX(int level) { return level == 0 ? 3 : level * 10; }
    static int textX(int level) { return level * 10 + 12; }

Q_SIGNALS:
    // The user asked for the category's list (the second press of a double-click).
    void listRequested(const QString& cid, const QString& name);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    friend class CategoryDelegate;

    // Paints one row; option.rect is the row's cell.
    void drawNode(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Selects the node under the press and asks for its level or toggles it; invalid over empty space.
    QModelIndex press(QMouseEvent* event, bool secondPress);
    QRect rowRect(const QModelIndex& index) const;

    QImage m_parentMark;
    QImage m_openMark; // the parent mark turned a quarter clockwise, for an open node
    QFont m_nameFont;
    QPersistentModelIndex m_hotNode;
    // Nodes whose level this view asked for: each opens once its level is read whole.
    QList<QPersistentModelIndex> m_opening;
};
