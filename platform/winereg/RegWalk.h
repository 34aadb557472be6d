// The listing of every key below a registry key, as the registry stages walk a hive.
#pragma once

#include "platform/winereg/RegModel.h"
#include "platform/winereg/WineRegistry.h"

#include <QString>
#include <QStringView>

#include <vector>

// One listed key: its path below the walk's root ("\Software\Classes\.txt": a backslash before
// each name, names as regnametext gives them), and what opening it gives: the key itself, a
// link's target, or null for a broken link (listed, with nothing below it and no values).
struct TRegKeyEntry {
    QString path;
    const TRegKey* key = nullptr;
};

// Every key below the key at path under root (empty path: root itself), depth first in
// pre-order (a key, then all keys below it, then its next sibling), subkeys in Wine's order.
// The start key itself is not listed; nothing is listed when root is null or path cannot be
// opened. A link is listed under its own name and shows its target's subkeys; a target that is
// already on the path from the start key down to the link is listed but not entered, so a loop
// of links ends. The walk keeps its own stack: no nesting depth is too deep for it.
//
// Links that lead into each other's targets can make the listing grow exponentially (as Wine's
// own "reg query /s" does): a listing that would pass maxentries throws std::length_error
// instead of exhausting memory. A fresh prefix lists about 10,000 keys.
std::vector<TRegKeyEntry> enumallkeys(const TWineRegistry& registry, const TRegKey* root,
                                      QStringView path = {}, std::size_t maxentries = 20'000'000);
