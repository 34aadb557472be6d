/*
 * Implements a page cache in which each page object sits either in one shared list of clean pages
 * or in one session's list of dirty pages. Sessions are looked up by a linear scan of FSessions
 * and are created on first use. AddPage and GetPage pin a page and return a TCRVPinnedPage.
 * PutPage unpins; a dirty shared page then moves to its session, a clean one is restamped, and one
 * page may be evicted. ApplyChanges writes a session's dirty pages in three ordered groups and
 * then frees its removed numbers, while CancelChanges discards them. Subclasses do the disk work
 * through the Internal* virtuals. New pages take FPageSize, which stays 0 until SetPageGeometry
 * runs.
 */
#include "CRVPage/CRVPageManager.h"

#include "CRVEnv/CRVOSFile.h"
#include "CRVExcept/CRVExcept.h"
#include "CRVPage/CRVPageTypes.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <utility>

// Members initialise in declaration order, so FEnv is built from FFiles, and the budget is taken
// from FEnv before the capacity uses it. Capacity assumes 4096-byte pages until SetPageGeometry; a
// 16 MiB budget gives 4096 pages. Seeding FRandom from std::random_device makes new pages' first
// States differ between runs.
TCRVPageManager::TCRVPageManager(TCRVOSFileFactory files)
    : FFiles(std::move(files)), FEnv(FFiles()), FCacheBytes(DefaultCacheBytes(*FEnv)),
      FCacheCapacity(std::max<std::size_t>(FCacheBytes / 4096, 1)), FRandom(std::random_device{}()) {}

TCRVPageManager::~TCRVPageManager() {
    // Cached pages are discarded without being written, so changes that were never applied are
    // lost.
    ClearCache();
}

// Any failure of AvailableMemory, or a free size of zero or less, falls back to the minimum
// budget.
std::size_t TCRVPageManager::DefaultCacheBytes(TCRVOSFile& env) {
    std::int64_t free = 0;
    if (env.AvailableMemory(free) != 0 || free <= 0)
        return KCRVMinCacheBytes;
    // With 2 GiB free, the share is 128 MiB and the clamp lowers it to 64 MiB. With 32 MiB free,
    // the share is 2 MiB and the clamp raises it to 4 MiB.
    const auto share = static_cast<std::uint64_t>(free) / KCRVCacheMemoryShare;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, KCRVMinCacheBytes, KCRVMaxCacheBytes));
}

void TCRVPageManager::SetPageGeometry(std::uint16_t pageSize) {
    // The capacity is recomputed from the byte budget, so a 4 MiB budget with 256-byte pages gives
    // 16384 pages; std::max keeps at least one. A later SetCacheCapacity overrides this value.
    FCacheCapacity = std::max<std::size_t>(FCacheBytes / pageSize, 1);
    FPageSize = pageSize;
    FPageHeaderSize = KCRVPageHeaderSize;
    FPageDataSize = static_cast<std::uint16_t>(pageSize - KCRVPageHeaderSize);
}

std::int32_t TCRVPageManager::NewPageState() {
    // The modulo by max+1 gives a value from 0 to KCRVPageStateMaxRandom inclusive.
    return static_cast<std::int32_t>(FRandom() % (static_cast<std::uint32_t>(KCRVPageStateMaxRandom) + 1));
}

TCRVSessionPageInfo* TCRVPageManager::FindSession(TCRVSessionID sessionID) {
    for (auto& s : FSessions)
        if (s.SessionID == sessionID)
            return &s;
    return nullptr;
}

const TCRVSessionPageInfo* TCRVPageManager::FindSession(TCRVSessionID sessionID) const {
    for (const auto& s : FSessions)
        if (s.SessionID == sessionID)
            return &s;
    return nullptr;
}

// An invalid ID raises 20186; an unknown ID appends a new entry. Appending can reallocate
// FSessions, which invalidates references and pointers returned by earlier Session or FindSession
// calls.
TCRVSessionPageInfo& TCRVPageManager::Session(TCRVSessionID sessionID) {
    if (sessionID == KCRVInvalidSessionID)
        CRVRaise(20186);
    if (TCRVSessionPageInfo* s = FindSession(sessionID))
        return *s;
    FSessions.emplace_back();
    FSessions.back().SessionID = sessionID;
    return FSessions.back();
}

TCRVPinnedPage TCRVPageManager::AddPage(TCRVSessionID sessionID, std::uint16_t pageType) {
    TCRVSessionPageInfo& session = Session(sessionID);
    const TCRVPageNo no = InternalAddPage();
    auto page = std::make_unique<TCRVPage>(this, no, FPageSize);
    page->InitHeader();
    page->GetPageHeader()->PageType = pageType;
    page->GetPageHeader()->State = NewPageState();
    page->FIsDirty = true;
    page->FUseCount = 1;
    page->FSessionID = sessionID;
    // A number handed out again may still have an unpinned clean copy in the shared list. Dropping
    // it keeps other sessions from reading that old content; a pinned copy is left alone.
    if (TCRVPage* stale = FSharedPages.Find(no); stale && stale->FUseCount == 0)
        FSharedPages.Delete(no);
    // Any older entry under this number in the session's own list is removed so that the list
    // keeps one page per number.
    if (session.DirtyPages->Find(no))
        session.DirtyPages->Delete(no);
    TCRVPage* raw = session.DirtyPages->Insert(std::move(page));
    // Recording the number puts the page in the first write group and lets CancelChanges give the
    // number back.
    session.AddedPageNumbers.push_back(no);
    // FUseCount starts at 1, so this pin counts for the session right away.
    ++session.PinnedPages;
    AssertInvariants();
    return TCRVPinnedPage(this, raw);
}

TCRVPage* TCRVPageManager::ReadIntoSharedList(TCRVPageNo pageNo, std::uint16_t pageType) {
    // The page is inserted before it is read, so the read fills the cached object. Each failure
    // path deletes it again, leaving no half-read page in the list.
    TCRVPage* page = FSharedPages.Insert(std::make_unique<TCRVPage>(this, pageNo, FPageSize));
    bool ok = false;
    try {
        ok = InternalReadPage(*page);
    } catch (...) {
        FSharedPages.Delete(pageNo);
        throw;
    }
    // A page marked removed on disk is no live page: reading it through the cache is an error
    // like a failed read (repair, which ignores CRC errors, may still look at it).
    if (ok && page->GetPageHeader()->State == KCRVPageStateRemoved && !FIgnoreCRCErrors)
        ok = false;
    // A failed read raises 20299 with the page number and the requested type.
    if (!ok) {
        FSharedPages.Delete(pageNo);
        CRVRaise(20299, pageNo, static_cast<int>(pageType));
    }
    return page;
}

TCRVPage* TCRVPageManager::Synchronize(TCRVPage* page, std::uint16_t pageType) {
    std::int32_t state = 0;
    const TCRVPageNo pageNo = page->PageNo();
    // The cached copy is kept when the file's State matches it or the page was removed on disk.
    // Otherwise it is deleted and read again; for example, cached State 7 against a file State of
    // 8 means a reread. The default InternalReadPageState answers false, which always rereads. The
    // argument is destroyed in that case, so callers must use the returned pointer.
    if (InternalReadPageState(pageNo, state) &&
        (state == page->GetPageHeader()->State || state == KCRVPageStateRemoved))
        return page;
    FSharedPages.Delete(pageNo);
    return ReadIntoSharedList(pageNo, pageType);
}

TCRVPinnedPage TCRVPageManager::GetPage(TCRVSessionID sessionID, TCRVPageNo pageNo, bool synchronizeAllowed,
                                        std::uint16_t pageType) {
    TCRVSessionPageInfo& session = Session(sessionID);
    CheckPageNo(pageNo);
    // The session's own dirty list is checked first, so it sees its own pending changes while
    // others see the shared copy. Synchronising only applies to an unpinned, clean shared page in
    // multi-user mode.
    TCRVPage* page = session.DirtyPages->Find(pageNo);
    if (!page) {
        page = FSharedPages.Find(pageNo);
        if (page && FMultiUser && synchronizeAllowed && page->FUseCount == 0 && !page->FIsDirty)
            page = Synchronize(page, pageType);
    }
    if (!page)
        page = ReadIntoSharedList(pageNo, pageType);
    const std::uint16_t found = page->GetPageHeader()->PageType;
    // The type check runs after the page is cached but before it is pinned, so a mismatch (20153)
    // leaves the page cached and unpinned. The check is skipped for KCRVAnyPageType and when CRC
    // errors are ignored.
    if (!FIgnoreCRCErrors && pageType != KCRVAnyPageType && found != pageType)
        CRVRaise(20153, static_cast<int>(pageType), static_cast<int>(found));
    // Only one session may pin a page at a time; another session gets 20090, while the same
    // session may pin it again.
    if (page->FUseCount > 0 && page->FSessionID != sessionID)
        CRVRaise(20090);
    page->FSessionID = sessionID;
    // Only the first pin counts toward PinnedPages: two GetPage calls by one session give UseCount
    // 2 but add 1 to PinnedPages.
    if (page->FUseCount++ == 0)
        ++session.PinnedPages;
    return TCRVPinnedPage(this, page);
}

void TCRVPageManager::PutPage(TCRVPage* page) noexcept {
    assert(page && page->FUseCount > 0);
    // On the last pin, FReloaded is cleared and the owner's count goes down, but never below zero.
    if (--page->FUseCount == 0) {
        page->FReloaded = false;
        if (TCRVSessionPageInfo* owner = FindSession(page->FSessionID); owner && owner->PinnedPages > 0)
            --owner->PinnedPages;
    }
    const bool inShared = page->FParentList == &FSharedPages;
    if (page->FUseCount == 0 && inShared) {
        // When the last pin goes, a dirty shared page moves to its owner's dirty list, which keeps
        // clean-only pages in the shared list.
        if (page->FIsDirty) {
            // Session() cannot fail here: the page was pinned by a valid session.
            TCRVSessionPageInfo& session = Session(page->FSessionID);
            session.DirtyPages->Insert(FSharedPages.Delete(page->FPageNo));
            AssertInvariants();
            return;
        }
        // Restamping makes this page the most recent, so it is the last eviction candidate.
        FSharedPages.UpdateLRU(page->FPageNo);
    }
    // Eviction happens only when a shared page is released, and it removes at most one page. If
    // the oldest page is pinned, nothing is evicted and the list stays above capacity.
    if (inShared && FSharedPages.ItemCount() > FCacheCapacity)
        EvictOne();
    AssertInvariants();
}

void TCRVPageManager::EvictOne() noexcept {
    TCRVPage* oldest = FSharedPages.Oldest();
    if (oldest && oldest->FUseCount == 0)
        FSharedPages.Delete(oldest->FPageNo);
}

void TCRVPageManager::RemovePage(TCRVSessionID sessionID, TCRVPageNo pageNo) {
    TCRVSessionPageInfo& session = Session(sessionID);
    CheckPageNo(pageNo);
    auto& removed = session.RemovedPageNumbers;
    // Repeated removals of one number are recorded once. Nothing is dropped or freed until
    // ApplyChanges.
    if (std::find(removed.begin(), removed.end(), pageNo) == removed.end())
        removed.push_back(pageNo);
}

bool TCRVPageManager::SessionHasChanges(TCRVSessionID sessionID) const {
    const TCRVSessionPageInfo* s = FindSession(sessionID);
    // A session with no entry has no changes. Added or removed numbers count as changes even when
    // there are no dirty pages.
    return s && (!s->DirtyPages->Empty() || !s->AddedPageNumbers.empty() || !s->RemovedPageNumbers.empty());
}

bool TCRVPageManager::AnySessionHasChanges() const {
    for (const auto& s : FSessions)
        if (!s.DirtyPages->Empty() || !s.AddedPageNumbers.empty() || !s.RemovedPageNumbers.empty())
            return true;
    return false;
}

std::size_t TCRVPageManager::DirtyPageCount(TCRVSessionID sessionID) const {
    const TCRVSessionPageInfo* s = FindSession(sessionID);
    return s ? s->DirtyPages->ItemCount() : 0;
}

void TCRVPageManager::DropFromLists(TCRVSessionPageInfo& session, TCRVPageNo pageNo) {
    // Only unpinned copies are dropped; a pinned copy stays in its list.
    if (TCRVPage* p = session.DirtyPages->Find(pageNo); p && p->FUseCount == 0)
        session.DirtyPages->Delete(pageNo);
    if (TCRVPage* p = FSharedPages.Find(pageNo); p && p->FUseCount == 0)
        FSharedPages.Delete(pageNo);
}

void TCRVPageManager::KeepWrittenPage(std::unique_ptr<TCRVPage> page) {
    if (TCRVPage* cached = FSharedPages.Find(page->FPageNo)) {
        // Another session read the old content meanwhile: its copy takes the written one,
        // unless that session is changing it right now.
        if (cached->FUseCount == 0)
            FSharedPages.Delete(page->FPageNo);
        else
            return;
    }
    // When the shared list is full, the written page is destroyed rather than displacing others,
    // and the next GetPage reads it from the file.
    if (FSharedPages.ItemCount() < FCacheCapacity)
        FSharedPages.Insert(std::move(page));
}

void TCRVPageManager::InternalWritePages(std::span<TCRVPage* const> pages, std::size_t& written) {
    for (TCRVPage* page : pages) {
        InternalWritePage(*page);
        // The count rises only after each write returns, so after a throw it equals the number of
        // leading pages that were written.
        ++written;
    }
}

void TCRVPageManager::WriteDirtyPages(TCRVSessionPageInfo& session) {
    // Every page is checked before the first is written. They are written in three groups (added
    // pages, other pages, record pages; see the header), each in page-number order; a failure
    // leaves the pages not known to be written in the dirty list.
    TCRVSortedPageList& dirty = *session.DirtyPages;
    const std::set<TCRVPageNo> added(session.AddedPageNumbers.begin(), session.AddedPageNumbers.end());
    std::vector<TCRVPage*> groups[3];
    // Pages() yields ascending page numbers, so each group stays sorted as pages are appended to
    // it.
    for (TCRVPage* page : dirty.Pages()) {
        if (!page->FIsDirty)
            CRVRaise(20085);
        if (page->FUseCount > 0)
            CRVRaise(20086);
        // Membership in the added set wins over type: an added record page goes to group 0, and a
        // record page that was not added goes to group 2.
        const int group = added.count(page->FPageNo)                         ? 0
                          : page->GetPageHeader()->PageType == ptTableRecord ? 2
                                                                             : 1;
        groups[group].push_back(page);
    }
    std::vector<TCRVPage*> pages;
    pages.reserve(dirty.ItemCount());
    for (auto& group : groups)
        pages.insert(pages.end(), group.begin(), group.end());
    std::size_t written = 0;
    try {
        InternalWritePages(pages, written);
    } catch (...) {
        // Only the first `written` pages become clean and move toward the shared list; the rest
        // stay dirty for a retry or CancelChanges.
        for (std::size_t i = written; i-- > 0;) {
            pages[i]->FIsDirty = false;
            KeepWrittenPage(dirty.Delete(pages[i]->FPageNo));
        }
        throw;
    }
    // After a full success, TakeAll empties the dirty list, and each page is offered to the shared
    // list.
    for (auto& page : dirty.TakeAll()) {
        page->FIsDirty = false;
        KeepWrittenPage(std::move(page));
    }
}

bool TCRVPageManager::ApplyChanges(TCRVSessionID sessionID) {
    TCRVSessionPageInfo* session = FindSession(sessionID);
    if (!session || !SessionHasChanges(sessionID))
        return false;
    // PinnedPages lets a session with no pins skip both scans. A shared page pinned by this
    // session raises 20152, and a pinned dirty page raises 20086.
    if (session->PinnedPages > 0) {
        bool pinned = false;
        FSharedPages.ForEach([&](TCRVPageNo, const TCRVPage* p) {
            pinned = pinned || (p->FUseCount > 0 && p->FSessionID == sessionID);
        });
        if (pinned)
            CRVRaise(20152);
        for (const TCRVPage* p : session->DirtyPages->Pages())
            if (p->FUseCount > 0)
                CRVRaise(20086);
    }
    // The pages given up are not written; they are freed once every changed page is written.
    auto& removed = session->RemovedPageNumbers;
    // Unpinned copies of removed pages leave the dirty list here, so WriteDirtyPages never sees
    // them.
    for (const TCRVPageNo no : removed)
        DropFromLists(*session, no);
    // If writing throws, the added and removed numbers are kept, so a retry or CancelChanges still
    // sees them.
    WriteDirtyPages(*session);
    session->AddedPageNumbers.clear();
    // Freed in order; a failure keeps the numbers not yet freed.
    std::size_t freed = 0;
    try {
        while (freed < removed.size()) {
            const TCRVPageNo no = removed[freed];
            InternalRemovePage(no);
            ++freed;
            // After a number is freed, any unpinned copy still cached is dropped.
            DropFromLists(*session, no);
        }
    } catch (...) {
        // With three removed numbers and the second InternalRemovePage throwing, freed is 1; only
        // the first is erased, and the other two stay.
        removed.erase(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(freed));
        throw;
    }
    removed.clear();
    AssertInvariants();
    return true;
}

void TCRVPageManager::CancelChanges(TCRVSessionID sessionID) {
    TCRVSessionPageInfo* session = FindSession(sessionID);
    if (!session)
        return;
    // Every dirty page is checked before anything is discarded, so a raise of 20087 or 20088
    // leaves the session unchanged.
    for (const TCRVPage* p : session->DirtyPages->Pages()) {
        if (!p->FIsDirty)
            CRVRaise(20087);
        if (p->FUseCount > 0)
            CRVRaise(20088);
    }
    // The pages returned by TakeAll are discarded without being written.
    session->DirtyPages->TakeAll();
    session->RemovedPageNumbers.clear();
    // Added numbers are given back newest first. Each is popped before InternalRemovePage runs, so
    // a number whose release throws is no longer listed.
    while (!session->AddedPageNumbers.empty()) {
        const TCRVPageNo no = session->AddedPageNumbers.back();
        session->AddedPageNumbers.pop_back();
        InternalRemovePage(no);
    }
    AssertInvariants();
}

void TCRVPageManager::CheckNoPendingChanges() const {
    // Only dirty pages raise here; added or removed numbers alone do not.
    for (const auto& s : FSessions)
        if (!s.DirtyPages->Empty())
            CRVRaise(20097);
}

void TCRVPageManager::ClearCache() noexcept {
    // Every shared page is discarded and every session entry is erased, together with its dirty
    // pages and numbers.
    FSharedPages.TakeAll();
    FSessions.clear();
}

void TCRVPageManager::AssertInvariants() const {
#ifndef NDEBUG
    // The list's keys are unique, so each page number is in a list once when every page sits
    // under its own number.
    auto checkList = [](const TCRVSortedPageList& list, bool shared) {
        list.ForEach([&](TCRVPageNo no, const TCRVPage* p) {
            assert(p->FPageNo == no);
            assert(p->FParentList == &list);
            // A dirty page may sit in the shared list only while it is pinned.
            assert(!shared || !p->FIsDirty || p->FUseCount > 0);
            assert(p->FUseCount >= 0);
            (void)no;
            (void)p;
            (void)shared;
        });
    };
    checkList(FSharedPages, true);
    for (const auto& s : FSessions)
        checkList(*s.DirtyPages, false);
#endif
}
