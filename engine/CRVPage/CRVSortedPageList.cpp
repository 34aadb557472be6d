/*
 * Keeps the pages in a hash map from page number to an element holding the owned page pointer and
 * its stamp, and also chains the same pages through their FLRUPrev/FLRUNext links from FOldest to
 * FNewest. Insert and UpdateLRU take the next FLRUCount value and move the page to the newest end
 * of the chain. Delete unlinks a page and hands ownership back to the caller. TakeAll empties the
 * map and the chain together.
 */
#include "CRVPage/CRVSortedPageList.h"

#include "CRVExcept/CRVExcept.h"

#include <algorithm>
#include <cassert>

namespace {

// Orders pages for Pages(). Map keys are unique and each key is the page's own PageNo, so the
// listed pages never tie.
bool ByPageNo(const TCRVPage* a, const TCRVPage* b) {
    return a->PageNo() < b->PageNo();
}

} // namespace

// Frees only the pages still in FItems. Pages already handed out by Delete or TakeAll have left
// the map, so they are not freed here.
TCRVSortedPageList::~TCRVSortedPageList() {
    for (const auto& [no, e] : FItems)
        delete e.Page;
}

TCRVPage* TCRVSortedPageList::Find(TCRVPageNo pageNo) const {
    const auto it = FItems.find(pageNo);
    return it == FItems.end() ? nullptr : it->second.Page;
}

std::vector<TCRVPage*> TCRVSortedPageList::Pages() const {
    std::vector<TCRVPage*> pages;
    pages.reserve(FItems.size());
    for (const auto& [no, e] : FItems)
        pages.push_back(e.Page);
    // The hash map has no order, so this sort alone gives page-number order, at O(n log n) per
    // call.
    std::sort(pages.begin(), pages.end(), ByPageNo);
    return pages;
}

std::int64_t TCRVSortedPageList::Stamp(TCRVPageNo pageNo) const {
    const auto it = FItems.find(pageNo);
    if (it == FItems.end())
        CRVRaise(20167);
    return it->second.LRUCount;
}

// On an empty chain FNewest is null, so the page becomes both the oldest and the newest end.
void TCRVSortedPageList::LinkNewest(TCRVPage* page) noexcept {
    page->FLRUPrev = FNewest;
    page->FLRUNext = nullptr;
    if (FNewest)
        FNewest->FLRUNext = page;
    else
        FOldest = page;
    FNewest = page;
}

// Repairs the neighbours, or moves FOldest/FNewest when the page is an end. The page must be
// linked into this list's chain.
void TCRVSortedPageList::Unlink(TCRVPage* page) noexcept {
    if (page->FLRUPrev)
        page->FLRUPrev->FLRUNext = page->FLRUNext;
    else
        FOldest = page->FLRUNext;
    if (page->FLRUNext)
        page->FLRUNext->FLRUPrev = page->FLRUPrev;
    else
        FNewest = page->FLRUPrev;
    page->FLRUPrev = page->FLRUNext = nullptr;
}

TCRVPage* TCRVSortedPageList::Insert(std::unique_ptr<TCRVPage> page) {
    const TCRVPageNo no = page->PageNo();
    // The entry is made before the page is released, so a failed insert loses nothing.
    auto [it, inserted] = FItems.try_emplace(no);
    // Duplicates are checked only when assertions are enabled. The header requires that the number
    // is absent.
    assert(inserted);
    (void)inserted;
    TCRVPage* raw = page.release();
    raw->FParentList = this;
    // For example, after two inserts FLRUCount is 2, so a third page gets stamp 3 and becomes the
    // newest.
    it->second = TCRVPageElement{raw, ++FLRUCount};
    LinkNewest(raw);
    return raw;
}

std::unique_ptr<TCRVPage> TCRVSortedPageList::Delete(TCRVPageNo pageNo) {
    if (FItems.empty())
        CRVRaise(20165);
    const auto it = FItems.find(pageNo);
    if (it == FItems.end())
        CRVRaise(20166, pageNo, static_cast<std::int64_t>(FItems.size()));
    // Ownership moves into the unique_ptr before the entry is erased, so the pointer is not lost
    // along the way.
    std::unique_ptr<TCRVPage> page(it->second.Page);
    FItems.erase(it);
    Unlink(page.get());
    page->FParentList = nullptr;
    return page;
}

void TCRVSortedPageList::UpdateLRU(TCRVPageNo pageNo) {
    const auto it = FItems.find(pageNo);
    if (it == FItems.end())
        CRVRaise(20167);
    TCRVPage* page = it->second.Page;
    // A fresh stamp is taken even when the page is already the newest; only the relinking is
    // skipped then.
    it->second.LRUCount = ++FLRUCount;
    if (page != FNewest) {
        Unlink(page);
        LinkNewest(page);
    }
}

std::vector<std::unique_ptr<TCRVPage>> TCRVSortedPageList::TakeAll() {
    std::vector<std::unique_ptr<TCRVPage>> pages;
    pages.reserve(FItems.size());
    // Going through Pages() gives page-number order; each page is detached from this list before
    // it is wrapped.
    for (TCRVPage* page : Pages()) {
        page->FParentList = nullptr;
        page->FLRUPrev = page->FLRUNext = nullptr;
        pages.emplace_back(page);
    }
    // The map is cleared without deleting anything because the returned vector now owns every
    // page.
    FItems.clear();
    FOldest = FNewest = nullptr;
    return pages;
}
