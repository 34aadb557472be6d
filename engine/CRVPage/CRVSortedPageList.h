// TCRVSortedPageList: cached pages found by page number, each with a 64-bit use stamp for
// eviction, and handed out in page-number order when a caller walks them.
//
// A page enters with a fresh stamp; UpdateLRU gives it the next one; the eviction candidate is
// the page with the smallest stamp. Stamps only grow and every stamp is given once, so the stamp
// order is a queue: the pages are linked in stamp order through their FLRUPrev/FLRUNext, oldest
// first, and the eviction candidate is the head of that chain.
//
// The pages are kept in a hash table by page number: finding, inserting and deleting cost the
// same however many pages the list holds (a cache of thousands of pages inserts and evicts one
// on every miss). Page-number order, which only the walks over a whole list need (writing a
// session's pages, giving every page back), is made by sorting when asked for. The list owns its
// pages.
#pragma once

#include "CRVPage/CRVPage.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct TCRVPageElement {
    TCRVPage* Page = nullptr; // owned by the list
    std::int64_t LRUCount = 0;
};

class TCRVSortedPageList {
public:
    TCRVSortedPageList() = default;
    ~TCRVSortedPageList();
    TCRVSortedPageList(const TCRVSortedPageList&) = delete;
    TCRVSortedPageList& operator=(const TCRVSortedPageList&) = delete;

    std::size_t ItemCount() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    TCRVPage* Find(TCRVPageNo pageNo) const;
    // The pages in page-number order (the list keeps them).
    std::vector<TCRVPage*> Pages() const;
    // Calls visit(pageNo, page) for every page, in no particular order (no sorting, no copy).
    template <typename TVisit> void ForEach(TVisit&& visit) const {
        for (const auto& [no, e] : FItems)
            visit(no, static_cast<const TCRVPage*>(e.Page));
    }
    // The use stamp of a page in the list; 20167 when it is not in the list.
    std::int64_t Stamp(TCRVPageNo pageNo) const;

    // Takes ownership; the page's parent becomes this list. A page with that number must not be
    // in the list.
    TCRVPage* Insert(std::unique_ptr<TCRVPage> page);
    // Gives the page back to the caller; raises 20165 on an empty list, 20166 for a missing page.
    std::unique_ptr<TCRVPage> Delete(TCRVPageNo pageNo);
    // Stamps the page with the next use count; 20167 when it is not in the list.
    void UpdateLRU(TCRVPageNo pageNo);
    // The page with the smallest stamp; nullptr when the list is empty.
    TCRVPage* Oldest() const { return FOldest; }
    // Moves every page out (page-number order), leaving the list empty.
    std::vector<std::unique_ptr<TCRVPage>> TakeAll();

private:
    void LinkNewest(TCRVPage* page) noexcept;
    void Unlink(TCRVPage* page) noexcept;

    std::unordered_map<TCRVPageNo, TCRVPageElement> FItems;
    TCRVPage* FOldest = nullptr;
    TCRVPage* FNewest = nullptr;
    std::int64_t FLRUCount = 0;
};
