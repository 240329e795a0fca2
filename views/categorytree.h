#pragma once
#include "store/records.h"

#include <QFont>
#include <QImage>
#include <QMetaType>
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QTreeView>

#include <functional>
#include <memory>

class QPainter;
class QStandardItem;
class QStandardItemModel;
class QStyleOptionViewItem;

class ZipFile;
class CategoryDelegate;

Q_DECLARE_METATYPE(Category)

// Binds the category tree to its nodes: each node carries a copy of its category record. The tree
// fills level by level as the main window fetches the children of a pressed node.
//
// Presses belong to the main window's handler (setPressHandler): a press on a node whose children
// have not been read asks for them, and the node opens once they are read (a level that fails is
// marked on its node and asked for again on the next press); a press on a node already read toggles
// it; the second press of a double-click lists the category and does not toggle again. The tree
// itself never expands or collapses a node on a press or a double-click, so a double-click leaves
// the node as its first press left it: a closed node ends up open, with its category listed.
class CategoryTree : public QObject {
    Q_OBJECT
public:
    using PressHandler = std::function<void(const QModelIndex& node, Qt::MouseButton button, bool doubleClick)>;

    static constexpr int rowHeight = 24;
    static constexpr int RecordRole = Qt::UserRole + 1;
    // True on a node whose children could not be read at the last try.
    static constexpr int FailedRole = Qt::UserRole + 2;
    // True on a node whose children are being read.
    static constexpr int LoadingRole = Qt::UserRole + 3;
    // What a node whose children could not be read, or are being read, says after its name.
    static QString failedSuffix();
    static QString loadingSuffix();

    // The tree stays owned by the caller; the archive gives the parent mark "class_1".
    CategoryTree(QTreeView* tree, ZipFile& archive, QObject* parent = nullptr);
    ~CategoryTree() override;

    void setupCategoryTree();

    // Appends the record as the last child of the first node (in pre-order) whose cid reads as
    // parentCid; at the top level when parentCid is 0 or no node has it. Returns the new node.
    QModelIndex addCategoryNode(const Category& record, int parentCid);
    // The first node in pre-order, expanded or not, whose cid reads as that integer (a cid that is
    // not a number reads as 0); invalid when there is none.
    QModelIndex findCategoryNode(int cid) const;
    void drawCategoryNode(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // pos in the viewport's coordinates. The hover stays on the last row pointed at when the pointer
    // leaves the tree, until it moves over the tree again.
    void categoryMouseMove(QPoint pos);

    // Called for every press of any button on a node (none over empty space), after the node has
    // been selected: doubleClick is false for a first press, true for the second press of a
    // double-click.
    void setPressHandler(PressHandler handler) { m_onPress = std::move(handler); }

    Category record(const QModelIndex& index) const;
    void setLoaded(const QModelIndex& index);
    // Marks the node as one whose children could not be read (its row says so), or clears the mark.
    void setFailed(const QModelIndex& index, bool failed);
    // Marks the node as one whose children are being read (its row says so), or clears the mark.
    void setLoading(const QModelIndex& index, bool loading);
    // Removes the children of the node whose cid reads as parentCid, or every node when it is 0; a
    // cid that no node has removes nothing.
    void removeChildren(int parentCid);
    void toggle(const QModelIndex& index);
    QModelIndex indexAt(QPoint pos) const;
    QRect rowRect(const QModelIndex& index) const;

    static int levelOf(const QModelIndex& index);
    static int pictureX(int level) { return level == 0 ? 3 : level * 10; }
    static int textX(int level) { return level * 10 + 12; }

    QStandardItemModel& model() { return *m_nodes; }
    QTreeView* tree() const { return m_view; }

    // The mark drawn before a parent category ("class_1" in the skin); null when the skin has none.
    const QImage& parentMark() const { return m_parentMark; }
    // The row under the pointer; invalid when none.
    QModelIndex hotRow() const { return m_hotNode; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStandardItem* itemOf(const QModelIndex& index) const;
    void setMark(const QModelIndex& index, int role, bool on);

    QPointer<QTreeView> m_view;
    QImage m_parentMark;
    QImage m_openMark; // the parent mark turned a quarter clockwise, for an open node
    QPersistentModelIndex m_hotNode;
    std::unique_ptr<QStandardItemModel> m_nodes;
    std::unique_ptr<CategoryDelegate> m_delegate;
    PressHandler m_onPress;
    QFont m_nameFont;
};
