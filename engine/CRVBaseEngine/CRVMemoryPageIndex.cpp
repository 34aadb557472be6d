/*
 * Holds the page-to-count map in a std::map ordered by page number. First, last, next and prior
 * therefore follow page order, and FindPageForNewItem can search from the highest page down. A
 * page stays in the map only while its count is above zero. The table's FCanAdd rule decides
 * whether a page can take more items.
 */
#include "CRVBaseEngine/CRVMemoryPageIndex.h"

#include "CRVExcept/CRVExcept.h"

bool TCRVMemoryPageIndex::FindPageForNewItem(TCRVSessionID, std::uint16_t amount, TCRVPageNo& pageNo) {
    // Highest page first: the first page whose count FCanAdd accepts wins, and an empty map gives
    // false.
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (FCanAdd(it->second, amount)) {
            pageNo = it->first;
            return true;
        }
    return false;
}

void TCRVMemoryPageIndex::AddPageItem(TCRVSessionID, std::uint16_t amount, TCRVPageNo pageNo) {
    auto it = FItems.find(pageNo);
    if (it == FItems.end()) {
        // A page not yet in the map is added with `amount` without asking FCanAdd.
        FItems.emplace(pageNo, amount);
        return;
    }
    if (!FCanAdd(it->second, amount))
        CRVRaise(20106);
    it->second = static_cast<std::uint16_t>(it->second + amount);
}

void TCRVMemoryPageIndex::DeletePageItem(TCRVSessionID, std::uint16_t amount, std::int32_t newValue,
                                         TCRVPageNo pageNo) {
    auto it = FItems.find(pageNo);
    if (it == FItems.end())
        CRVRaise(20111);
    if (newValue < 0) {
        if (it->second == 0)
            CRVRaise(20112);
        // A negative newValue means subtract, clamped at zero: count 5, amount 2 leaves 3; amount
        // 9 leaves 0, and the page is erased below.
        it->second = static_cast<std::uint16_t>(it->second - std::min<std::uint16_t>(amount, it->second));
    } else {
        it->second = static_cast<std::uint16_t>(newValue);
    }
    // Erasing at zero keeps a page in the map only while it holds items.
    if (it->second == 0)
        FItems.erase(it);
}

std::optional<std::uint16_t> TCRVMemoryPageIndex::GetPageValue(TCRVSessionID, TCRVPageNo pageNo) {
    auto it = FItems.find(pageNo);
    if (it == FItems.end())
        return std::nullopt;
    return it->second;
}

std::optional<TCRVTablePFSPageMapItem> TCRVMemoryPageIndex::GetFirst(TCRVSessionID) {
    if (FItems.empty())
        return std::nullopt;
    return TCRVTablePFSPageMapItem{FItems.begin()->first, FItems.begin()->second};
}

std::optional<TCRVTablePFSPageMapItem> TCRVMemoryPageIndex::GetLast(TCRVSessionID) {
    if (FItems.empty())
        return std::nullopt;
    return TCRVTablePFSPageMapItem{FItems.rbegin()->first, FItems.rbegin()->second};
}

std::optional<TCRVTablePFSPageMapItem> TCRVMemoryPageIndex::GetNext(TCRVSessionID, TCRVPageNo pageNo,
                                                                    int missingCode) {
    auto it = FItems.find(pageNo);
    // A page that is not in the map raises the caller's code; the last page gives nullopt.
    if (it == FItems.end())
        CRVRaise(missingCode);
    if (++it == FItems.end())
        return std::nullopt;
    return TCRVTablePFSPageMapItem{it->first, it->second};
}

std::optional<TCRVTablePFSPageMapItem> TCRVMemoryPageIndex::GetPrior(TCRVSessionID, TCRVPageNo pageNo,
                                                                     int missingCode) {
    auto it = FItems.find(pageNo);
    if (it == FItems.end())
        CRVRaise(missingCode);
    if (it == FItems.begin())
        return std::nullopt;
    --it;
    return TCRVTablePFSPageMapItem{it->first, it->second};
}

TCRVPageIndexFactory CRVMemoryPageIndexFactory() {
    // The page manager goes unused; the index lives only in memory.
    return [](TCRVPageManager&, TCRVCanAddNewItem canAdd) -> std::unique_ptr<TCRVPageIndexAccess> {
        return std::make_unique<TCRVMemoryPageIndex>(std::move(canAdd));
    };
}
