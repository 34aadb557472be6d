/*
 * Folds and compares registry names: a 65,536-entry table, built at compile time from runs of
 * shared offsets, maps each UTF-16 code unit to its lower case, and comparisons look up each unit
 * there.
 */
#include "platform/winereg/WineNameOrder.h"

#include <algorithm>
#include <array>

namespace {

// One run of the lower-case table: count code units from first, step apart, each folding to
// itself plus delta.
struct TLowerRun {
    char16_t first;
    int count;
    int step;
    int delta;
};

constexpr TLowerRun lowerruns[] = {
#include "platform/winereg/WineLowerRuns.inc"
};

constexpr std::array<char16_t, 0x10000> buildlowertable() {
    std::array<char16_t, 0x10000> table{};
    for (int unit = 0; unit < 0x10000; ++unit)
        table[unit] = static_cast<char16_t>(unit);
    // Runs overwrite the identity entries; a run with first 0x41, count 26, step 1, delta 32 would
    // map 'A' to 'Z' onto 'a' to 'z'.
    for (const TLowerRun& run : lowerruns)
        for (int i = 0; i < run.count; ++i) {
            const int unit = run.first + i * run.step;
            table[unit] = static_cast<char16_t>(unit + run.delta);
        }
    return table;
}

constexpr std::array<char16_t, 0x10000> lowertable = buildlowertable();

} // namespace

char16_t winelowercase(char16_t unit) {
    // No range check is needed: every char16_t indexes inside the table.
    return lowertable[unit];
}

int comparewinenames(QStringView a, QStringView b) {
    const qsizetype common = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    for (qsizetype i = 0; i < common; ++i) {
        // For "A_B" against "AB" this gives 0x5F - 0x62 = -3, so '_' sorts before 'b'.
        const int diff = int(lowertable[pa[i]]) - int(lowertable[pb[i]]);
        if (diff != 0)
            return diff;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}
