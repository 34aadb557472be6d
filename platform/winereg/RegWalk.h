// The listing of every key below a registry key, as the registry stages walk a hive.
#pragma once

#include "platform/winereg/RegModel.h"
#include "platform/winereg/WineRegistry.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <vector>

// The most keys one listing holds, and the most UTF-16 code units its paths hold together.
inline constexpr std::size_t kMaxRegistryListing = 20'000'000;
inline constexpr std::size_t kMaxRegistryListingText = std::size_t(1) << 28;

// One listed key: its path below the walk's root ("\Software\Classes\.txt": a backslash before
// each name, names as regnametext gives them), and what opening it gives: the key itself, a
// link's target, or null for a broken link (listed, with nothing below it and no values) and
// for a link already entered earlier in the walk (repeated: listed, nothing below it, no values).
struct TRegKeyEntry {
    QString path;
    const TRegKey* key = nullptr;
    bool repeated = false;
};

// Every key below the key at path under root (empty path: root itself), depth first in
// pre-order (a key, then all keys below it, then its next sibling), subkeys in Wine's order.
// The start key itself is not listed; nothing is listed when root is null or path cannot be
// opened. The walk keeps its own stack: no nesting depth is too deep for it.
//
// Links. A link is listed under its own name and shows its target's values and subkeys, once
// per walk: the same link key met again (through another link into a key above it) is listed
// as repeated and not entered. A target that is already on the path from the start key down to
// the link is listed but not entered, so a loop of links ends. So each key of the registry is
// entered at most once directly and once through each link key leading to it, and links that
// lead into each other's targets (a user.reg of 12 KB whose listing would otherwise double
// with each of its levels) list a few entries per link.
//
// A listing that would pass maxentries keys, or whose paths would pass kMaxRegistryListingText
// code units together (each path holds its whole depth, so a deep chain of keys grows with the
// square of its depth), throws std::length_error instead of exhausting memory (a fresh prefix
// lists about 10,000 keys). stopped, when given, is asked every few thousand
// entries; once it answers true the listing ends there, with what it holds so far.
std::vector<TRegKeyEntry> enumallkeys(const TWineRegistry& registry, const TRegKey* root,
                                      QStringView path = {}, std::size_t maxentries = kMaxRegistryListing,
                                      const std::function<bool()>& stopped = {});
