/*
 * Builds the registry tree out of owned TNode objects. An invisible FTop holds the root, the root
 * holds the hives, and each deeper level is read from the source by fetchMore the first time a
 * view or find asks for it. Each index carries a raw pointer to its node as its internal pointer,
 * and an invalid index stands for FTop. The fetched flag on each node drives hasChildren,
 * canFetchMore and fetchMore, so a node is queried from the source at most once.
 */
#include "dialogs/TRegistryTreeModel.h"

TRegistryTreeModel::TRegistryTreeModel(std::shared_ptr<TRegistrySource> source, QObject* parent)
    : QAbstractItemModel(parent), FSource(std::move(source)) {
    // FTop and the root are marked fetched because their children are known here; the hives stay
    // unfetched so they are read on first expansion.
    FTop.fetched = true;
    TNode* root = addChild(&FTop, kRoot);
    root->fetched = true;
    for (const QString& hive : kHives)
        addChild(root, hive);
}

TRegistryTreeModel::~TRegistryTreeModel() = default;

TRegistryTreeModel::TNode* TRegistryTreeModel::addChild(TNode* parent, const QString& name) {
    auto child = std::make_unique<TNode>();
    child->name = name;
    child->parent = parent;
    // The row is the child's position before the push. Nodes are held by unique_ptr, so growing
    // the vector does not move them, and the pointers stored in indexes stay valid.
    child->row = static_cast<int>(parent->children.size());
    parent->children.push_back(std::move(child));
    return parent->children.back().get();
}

TRegistryTreeModel::TNode* TRegistryTreeModel::node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : const_cast<TNode*>(&FTop);
}

// Walks up while the node still has a grandparent, so the root and FTop give an empty path. For
// Software under HKEY_CURRENT_USER it collects Software, then HKEY_CURRENT_USER, and stops at the
// root.
QString TRegistryTreeModel::keyPath(const TNode* n) {
    QStringList parts;
    for (; n && n->parent && n->parent->parent; n = n->parent) // stops below "My Computer"
        parts.prepend(n->name);
    return parts.join(QLatin1Char('\\'));
}

QString TRegistryTreeModel::path(const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    QStringList parts;
    for (const TNode* n = node(index); n && n != &FTop; n = n->parent)
        parts.prepend(n->name);
    return parts.join(QLatin1Char('\\'));
}

QModelIndex TRegistryTreeModel::find(const QString& path) {
    QModelIndex at;
    // The first part must be the root's caption. Each level is fetched before its children are
    // searched, and when names repeat the last match wins.
    for (const QString& part : path.split(QLatin1Char('\\'))) {
        if (canFetchMore(at))
            fetchMore(at);
        const TNode* n = node(at);
        QModelIndex next;
        for (const auto& child : n->children)
            if (child->name == part)
                next = createIndex(child->row, 0, child.get());
        if (!next.isValid())
            return {};
        at = next;
    }
    return at;
}

QModelIndex TRegistryTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const TNode* p = node(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size()))
        return {};
    return createIndex(row, 0, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex TRegistryTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    const TNode* p = node(child)->parent;
    // Nodes whose parent is FTop are top-level, and Qt expects an invalid parent index for them.
    if (!p || p == &FTop)
        return {};
    return createIndex(p->row, 0, const_cast<TNode*>(p));
}

int TRegistryTreeModel::rowCount(const QModelIndex& parent) const {
    return static_cast<int>(node(parent)->children.size());
}

int TRegistryTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TRegistryTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return node(index)->name;
}

bool TRegistryTreeModel::hasChildren(const QModelIndex& parent) const {
    const TNode* n = node(parent);
    // An unfetched node claims to have children, so the view shows an expand mark before anything
    // is read.
    return !n->fetched || !n->children.empty();
}

bool TRegistryTreeModel::canFetchMore(const QModelIndex& parent) const {
    return !node(parent)->fetched;
}

void TRegistryTreeModel::fetchMore(const QModelIndex& parent) {
    TNode* n = node(parent);
    if (n->fetched)
        return;
    // Set before the source is asked, so a repeated call returns at once even when the source
    // yields nothing.
    n->fetched = true;
    const QStringList names = FSource ? FSource->subkeys(keyPath(n)) : QStringList();
    if (names.isEmpty()) {
        // The expand mark goes: the node turned out to have no keys.
        emit dataChanged(parent, parent);
        return;
    }
    // Unfetched nodes have no children yet, so the new rows start at 0; three names give rows 0 to
    // 2.
    beginInsertRows(parent, 0, static_cast<int>(names.size()) - 1);
    for (const QString& name : names)
        addChild(n, name);
    endInsertRows();
}
