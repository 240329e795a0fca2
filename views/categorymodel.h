#pragma once
#include "store/records.h"

#include <QAbstractItemModel>
#include <QMetaType>
#include <QString>

#include <memory>
#include <vector>

Q_DECLARE_METATYPE(Category)

// The category tree, read level by level. Each node holds a copy of its category record; a parent
// category (isParent "true") says it has children before its level is read, and a view that opens it
// asks for the level through fetchMore. The level is asked for with levelWanted; whoever reads it
// answers through startLevel, addCategory and finishLevel, in that order.
//
// A level that was not read whole is marked failed on its node and can be fetched again; the next try
// first drops whatever the failed one left. The top level is never fetched through the model (it is
// read at start and on request), so a view scrolling to the end asks for nothing.
class CategoryModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        // The node's category record; its loaded flag says whether its level has been read whole.
        RecordRole = Qt::UserRole + 1,
        // True on a node whose children could not be read at the last try.
        FailedRole,
        // True on a node whose children are being read.
        LoadingRole,
        // True on a parent category whose level has not been read whole, on its way or not.
        ChildrenToReadRole,
    };

    // What a node whose children are being read, or could not be read, says after its name.
    static QString loadingSuffix();
    static QString failedSuffix();

    explicit CategoryModel(QObject* parent = nullptr);
    ~CategoryModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A parent category whose level has not been read whole and is not on its way.
    bool canFetchMore(const QModelIndex& parent) const override;
    // Marks the node loading and asks for its level. The request leaves from the event loop, so a
    // view that fetches while it lays itself out never sees its rows change under it.
    void fetchMore(const QModelIndex& parent) override;

    // The node's record; an empty record for an index that is not a node.
    Category record(const QModelIndex& index) const;
    // The first node in pre-order, open or not, whose cid reads as that integer (a cid that is not a
    // number reads as 0); invalid when there is none.
    QModelIndex findCategory(int cid) const;

    // A level is about to be read: the children an earlier try left under the parent go (every node
    // for the top level, 0), and the parent says its level is on its way. A cid no node has changes
    // nothing.
    void startLevel(int parentCid);
    // Appends the record as the last child of the first node (in pre-order) whose cid reads as
    // parentCid; on the top level when parentCid is 0 or no node has it. The record's own parent_cid
    // is not looked at.
    void addCategory(const Category& record, int parentCid);
    // The level under the parent has been read: whole (the node counts as read) or not (it is marked
    // failed, and can be fetched again).
    void finishLevel(int parentCid, bool whole);

Q_SIGNALS:
    // The level under this category is wanted.
    void levelWanted(const QString& parentCid);

private:
    struct Node;

    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    Node* findNode(int cid) const;
    // The node a level's answer goes to: the top level for 0, else the first node with that cid.
    Node* levelNode(int parentCid) const;
    void changed(const Node* node);

    std::unique_ptr<Node> m_root;
};
