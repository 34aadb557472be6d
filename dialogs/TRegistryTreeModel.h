// The registry as a tree for the Advanced Settings dialog: one root "My Computer", below it the
// hives HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, below them their keys. A
// node's subkeys are read from the source only when the view first expands it (canFetchMore /
// fetchMore), so opening the dialog never walks a hive.
//
// The path of a node is the captions from the root down joined by "\", for example
// "My Computer\HKEY_CURRENT_USER\Software".
#pragma once

#include "settings/TSettingsStore.h"

#include <QAbstractItemModel>
#include <QStringList>

#include <memory>
#include <vector>

// Where the tree's keys come from.
class TRegistrySource {
public:
    virtual ~TRegistrySource() = default;
    // The names of the subkeys of the key at path ("HKEY_CURRENT_USER" or
    // "HKEY_CURRENT_USER\Software"), in the registry's order; none when there is no such key.
    virtual QStringList subkeys(const QString& path) = 0;
};

class TRegistryTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static inline const QString kRoot = QStringLiteral("My Computer");
    // The hives the settings offer, in name order.
    static inline const QStringList kHives = [] {
        QStringList hives = tessora::settings::kOfferedHives;
        hives.sort();
        return hives;
    }();

    // source may be null: the hives are shown without keys.
    explicit TRegistryTreeModel(std::shared_ptr<TRegistrySource> source, QObject* parent = nullptr);
    ~TRegistryTreeModel() override;

    // The node's path from the root, "\"-joined; empty for an invalid index.
    QString path(const QModelIndex& index) const;
    // The index of the node at a "\"-joined path from the root (fetching on the way); invalid when
    // there is none.
    QModelIndex find(const QString& path);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct TNode {
        QString name;
        TNode* parent = nullptr;
        int row = 0;
        bool fetched = false;
        std::vector<std::unique_ptr<TNode>> children;
    };

    TNode* node(const QModelIndex& index) const;
    // The node's key path below "My Computer" ("HKEY_CURRENT_USER\Software").
    static QString keyPath(const TNode* node);
    static TNode* addChild(TNode* parent, const QString& name);

    std::shared_ptr<TRegistrySource> FSource;
    TNode FTop; // invisible; holds "My Computer"
};
