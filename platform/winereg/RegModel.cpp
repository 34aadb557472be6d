/*
 * Keeps each key's subkeys and values sorted by comparewinenames so lookups use binary search. The
 * slot helpers return the first position whose name is not smaller, and a hit is that slot holding
 * an equal name. The add methods first try a cheap append when the name sorts after the last one,
 * then insert at the slot when the name is absent. When the name is present, they return the
 * existing entry.
 */
#include "platform/winereg/RegModel.h"

#include "platform/winereg/WineNameOrder.h"

#include <algorithm>

// Moves the children into a worklist; each popped key gives up its own children before it is
// destroyed at the end of the iteration. No destructor then finds subkeys, so recursion stays one
// level deep.
TRegKey::~TRegKey() {
    std::vector<std::unique_ptr<TRegKey>> pending = std::move(subkeys_);
    while (!pending.empty()) {
        std::unique_ptr<TRegKey> key = std::move(pending.back());
        pending.pop_back();
        for (std::unique_ptr<TRegKey>& subkey : key->subkeys_)
            pending.push_back(std::move(subkey));
        key->subkeys_.clear();
    }
}

std::size_t TRegKey::subkeyslot(QStringView name) const {
    const auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                                     [](const std::unique_ptr<TRegKey>& key, QStringView n) {
                                         return comparewinenames(key->name_, n) < 0;
                                     });
    return static_cast<std::size_t>(it - subkeys_.begin());
}

std::size_t TRegKey::valueslot(QStringView name) const {
    const auto it =
        std::lower_bound(values_.begin(), values_.end(), name, [](const TRegValue& value, QStringView n) {
            return comparewinenames(value.name, n) < 0;
        });
    return static_cast<std::size_t>(it - values_.begin());
}

// lower_bound can land on a larger name or the end, so the slot must hold an equal name before it
// counts as found.
const TRegKey* TRegKey::subkey(QStringView name) const {
    const std::size_t slot = subkeyslot(name);
    if (slot < subkeys_.size() && comparewinenames(subkeys_[slot]->name_, name) == 0)
        return subkeys_[slot].get();
    return nullptr;
}

const TRegValue* TRegKey::value(QStringView name) const {
    const std::size_t slot = valueslot(name);
    if (slot < values_.size() && comparewinenames(values_[slot].name, name) == 0)
        return &values_[slot];
    return nullptr;
}

// With keys A and B, adding C appends without a search. A name that compares equal to an existing
// one returns that key, keeping its stored spelling.
TRegKey& TRegKey::addsubkey(QStringView name) {
    // Files written by Wine list keys in order, so the new key almost always goes last.
    if (subkeys_.empty() || comparewinenames(subkeys_.back()->name_, name) < 0)
        return *subkeys_.emplace_back(std::make_unique<TRegKey>(name.toString()));
    const std::size_t slot = subkeyslot(name);
    if (slot < subkeys_.size() && comparewinenames(subkeys_[slot]->name_, name) == 0)
        return *subkeys_[slot];
    return **subkeys_.insert(subkeys_.begin() + static_cast<std::ptrdiff_t>(slot),
                             std::make_unique<TRegKey>(name.toString()));
}

TRegKey& TRegKey::adoptsubkey(QString name, std::unique_ptr<TRegKey> key) {
    // The key takes the new name before the search, so it is placed by that name; key must not be
    // null.
    key->name_ = std::move(name);
    const std::size_t slot = subkeyslot(key->name_);
    if (slot < subkeys_.size() && comparewinenames(subkeys_[slot]->name_, key->name_) == 0) {
        // The replaced subkey and everything below it are destroyed here.
        subkeys_[slot] = std::move(key);
        return *subkeys_[slot];
    }
    return **subkeys_.insert(subkeys_.begin() + static_cast<std::ptrdiff_t>(slot), std::move(key));
}

TRegValue& TRegKey::addvalue(QStringView name) {
    if (values_.empty() || comparewinenames(values_.back().name, name) < 0) {
        values_.push_back(TRegValue{name.toString(), REG_NONE, {}});
        return values_.back();
    }
    const std::size_t slot = valueslot(name);
    if (slot < values_.size() && comparewinenames(values_[slot].name, name) == 0)
        return values_[slot];
    return *values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(slot),
                           TRegValue{name.toString(), REG_NONE, {}});
}
