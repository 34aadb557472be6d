/*
 * Checks a database file in two layers. CRVCheckDatabase first opens the file read-only and
 * silently through a database component and runs CRVCheckTables. For each table, CollectTablePages
 * gathers the pages reached by its record page index, BLOB page index, large BLOBs and index
 * trees, and CheckOneTable compares the row count, the rows met in table order and the rows of
 * each index. The file is then opened again through a page manager, every collected page is handed
 * with its owner's name to TCRVDatabaseChecker, and its problems come first in the result, then
 * any open error of the component, then the table problems.
 */
#include "CRVMain/CRVDatabaseCheck.h"

#include "CRVBaseEngine/CRVBTreePageIndexAccess.h"
#include "CRVBaseEngine/CRVBlobPage.h"
#include "CRVDiskEngine/CRVDatabaseChecker.h"
#include "CRVLocalEngine/CRVTableData.h"
#include "CRVMain/CRVTable.h"
#include "CRVTypes/CRVRecordLayout.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The record ids of every row in the order the table's active index gives them.
std::vector<TCRVRecordID> RowIds(TCRVTable& table) {
    // The order is whatever index the caller set before the call; the cursor is left at Eof.
    std::vector<TCRVRecordID> ids;
    for (table.First(); !table.Eof(); table.Next())
        ids.push_back(table.Bookmark().RecordID);
    return ids;
}

// A strict ordering for std::sort, built on CompareRecordID.
bool RecordIdLess(const TCRVRecordID& a, const TCRVRecordID& b) {
    return CompareRecordID(a, b) < 0;
}

// The matching equality for std::adjacent_find and std::equal after sorting.
bool RecordIdEqual(const TCRVRecordID& a, const TCRVRecordID& b) {
    return CompareRecordID(a, b) == 0;
}

// Uses its own read-only table component, so the database's other table components keep their
// cursors; the walk before any SetIndexName gives the rows the table itself yields.
void CheckOneTable(TCRVDatabase& db, const std::string& name, std::vector<std::string>& problems) {
    const std::string where = "table '" + name + "': ";
    TCRVTable table(db, name);
    table.ReadOnly = true;
    table.Open();
    const std::int64_t count = table.RecordCount();
    std::vector<TCRVRecordID> physical = RowIds(table);
    // A count of 5 with 4 rows walked reports "the record count is 5 but 4 rows were read".
    if (static_cast<std::int64_t>(physical.size()) != count)
        problems.push_back(where + "the record count is " + std::to_string(count) + " but " +
                           std::to_string(physical.size()) + " rows were read");
    // Sorting puts equal ids side by side, so a row yielded twice shows up as an adjacent pair.
    std::sort(physical.begin(), physical.end(), RecordIdLess);
    if (std::adjacent_find(physical.begin(), physical.end(), RecordIdEqual) != physical.end())
        problems.push_back(where + "a row is met twice in physical order");
    std::vector<std::string> indexNames;
    for (const TCRVIndexDef& i : table.TableIndexDefs())
        indexNames.push_back(i.Name);
    for (const std::string& indexName : indexNames) {
        table.SetIndexName(indexName);
        // Each index's ids are sorted too, so only the sets are compared and not the index order.
        std::vector<TCRVRecordID> inIndex = RowIds(table);
        std::sort(inIndex.begin(), inIndex.end(), RecordIdLess);
        // The size test comes first: it keeps std::equal from reading past the end of `physical`,
        // and it separates a size mismatch from a content mismatch. For example, index ids {1,2,2}
        // against rows {1,2,3} have the same size but differ, and are reported.
        if (inIndex.size() != physical.size() ||
            !std::equal(inIndex.begin(), inIndex.end(), physical.begin(), RecordIdEqual))
            problems.push_back(where + "index '" + indexName + "' holds " + std::to_string(inIndex.size()) +
                               " entries that do not match the " + std::to_string(physical.size()) +
                               " rows one to one");
    }
    table.Close();
}

// The pages of a page-number index: its tree's pages and the pages its entries name.
void CollectPageIndex(TCRVSessionID sid, TCRVPageIndexAccess& index, const std::string& owner,
                      const std::string& entryOwner, TCRVTablesCheck& out) {
    // An index with no root page has neither tree pages nor entries to collect.
    if (index.RootPageNo() == KCRVNoPage)
        return;
    auto* tree = dynamic_cast<TCRVBTreePageIndexAccess*>(&index);
    // Raised here, this becomes one problem line for the whole table in CRVCheckTables.
    if (!tree)
        throw std::runtime_error(owner + " is of a kind the check cannot walk");
    // A damaged tree raises before any of its pages are recorded.
    tree->Index().CheckIntegrity(sid);
    for (const TCRVPageNo p : tree->Index().Tree().CollectPages(sid))
        out.Owners.emplace_back(p, owner);
    // Walks the entries from first to last, each step keyed by the previous entry's page number;
    // each named page is recorded under `entryOwner`, not under the index.
    for (auto item = index.GetFirst(sid); item; item = index.GetNext(sid, item->PageNo, 20111))
        out.Owners.emplace_back(item->PageNo, entryOwner);
}

// Whether the table's small-BLOB page ref.PageNo holds the value ref.PageItemNo; a page that
// cannot be read, or is not the table's, answers why in `error`.
bool SmallBlobPresent(TCRVPageManager& pm, TCRVSessionID sid, std::int32_t tableID, TCRVPageItemID ref,
                      std::string& error) {
    // Any exception becomes text in `error` and a false answer, so one bad reference becomes one
    // problem line and the rest of the table's BLOBs are still checked.
    try {
        TCRVPinnedPage page = pm.GetPage(sid, ref.PageNo, true, ptTableBlob);
        // A page owned by another object means the row points into foreign data, even if an item
        // of that number exists there.
        if (page->GetPageHeader()->ObjectID != tableID) {
            error = "the page belongs to object " + std::to_string(page->GetPageHeader()->ObjectID);
            return false;
        }
        // False here with `error` left empty gives the caller's "which the page does not hold"
        // wording.
        return TCRVSmallBlobPage(*page).FindBlob(ref.PageItemNo).has_value();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Every BLOB value the rows refer to: a large value's pages are collected for the page check; a
// small value must be on the page its reference names (a row and its BLOB page written by two
// different write-backs disagree here, and the row would read as damaged).
void CollectBlobs(TCRVSessionID sid, TCRVTableData& table, const std::string& owner, TCRVTablesCheck& out) {
    std::vector<const TCRVFieldDef*> blobFields;
    for (const TCRVFieldDef& f : table.FieldDefs())
        if (IsBLOBFieldType(f.BaseFieldType))
            blobFields.push_back(&f);
    // A table without BLOB fields is not scanned at all.
    if (blobFields.empty())
        return;
    TCRVPageManager& pm = table.Database().PageManager();
    TCRVLargeBlob large(pm, sid, table.TableID());
    // FetchPhysical writes each row into this buffer, so the field offsets below index into it
    // directly.
    std::vector<std::byte> record(static_cast<std::size_t>(table.RecordSize()));
    TCRVNavigationInfo info;
    info.RecordBuffer = record;
    info.FirstPosition = true;
    // FirstPosition is true only for the first fetch; later fetches continue from the last row.
    // rowNo counts from 1 in fetch order and is the "row #" of the problem line.
    for (std::int64_t rowNo = 1; table.FetchPhysical(sid, info) == grrOK; ++rowNo) {
        info.FirstPosition = false;
        for (const TCRVFieldDef* f : blobFields) {
            if (CheckNullFlag(f->FieldNoReference, record))
                continue;
            TCRVPageItemID ref{};
            // memcpy reads the reference from an arbitrary byte offset without assuming alignment.
            std::memcpy(&ref, record.data() + f->MemoryOffset, sizeof ref);
            // A reference without a positive page number names no page, so there is nothing to
            // look up.
            if (ref.PageNo <= 0)
                continue;
            // A value counts as large when its item number is the large marker, or when it is the
            // ambiguous marker and the named page looks like a large BLOB's first page; every
            // other value is looked up as a small BLOB.
            const bool isLarge =
                ref.PageItemNo == KCRVLargeBlobItemNo ||
                (ref.PageItemNo == KCRVAmbiguousBlobItemNo && large.LooksLikeFirstPage(ref.PageNo));
            if (isLarge) {
                // Large BLOB pages are not inspected here; they only join the owner list, so the
                // page check catches one reached twice.
                for (const TCRVPageNo p : large.PageNos(ref.PageNo))
                    out.Owners.emplace_back(p, owner + ", a large BLOB of field '" + f->Name + "'");
                continue;
            }
            std::string error;
            if (!SmallBlobPresent(pm, sid, table.TableID(), ref, error))
                out.Problems.push_back(owner + ": row #" + std::to_string(rowNo) + ", field '" + f->Name +
                                       "' refers to BLOB " + std::to_string(ref.PageItemNo) + " of page " +
                                       std::to_string(ref.PageNo) +
                                       (error.empty() ? ", which the page does not hold" : ": " + error));
        }
    }
}

void CollectTablePages(TCRVLocalSession& handle, const std::string& name, TCRVTablesCheck& out) {
    TCRVTableData& table = handle.OpenTable(name, false);
    // Closes the table on every way out, including the throws of the steps below.
    struct TRelease {
        TCRVLocalSession& Handle;
        const std::string& Name;
        ~TRelease() { Handle.CloseTable(Name); }
    } release{handle, name};
    // Holds the database lock for the whole collection, so the indexes and pages are read as one
    // state.
    TCRVDatabaseLock lock(table.Database());
    const TCRVSessionID sid = handle.SessionID();
    const std::string owner = "table '" + name + "'";
    TCRVDiskTableData& data = table.Data();
    // A mismatch is only recorded; the collection goes on, so the page check still learns about
    // these pages.
    try {
        data.RecordManager().ValidateRecordPageIndex(sid);
    } catch (const std::exception& e) {
        out.Problems.push_back(owner + ": the record page index does not match the row count: " + e.what());
    }
    CollectPageIndex(sid, data.RecordManager().RecordPageIndex(), owner + ", the record page index",
                     owner + ", a record page", out);
    // A table that never stored a small BLOB has no BLOB page index to walk.
    if (data.BlobManager().BlobPageIndexRoot() != KCRVNoPage)
        CollectPageIndex(sid, data.BlobManager().BlobPageIndex(), owner + ", the BLOB page index",
                         owner + ", a small-BLOB page", out);
    CollectBlobs(sid, table, owner, out);
    for (const TCRVIndexDef& def : table.IndexDefs()) {
        const std::string indexOwner = owner + ", index '" + def.Name + "'";
        // Each index fails on its own, so a broken index does not hide problems in the next one.
        try {
            // Reuses an index the table already has open, and opens it only when it does not.
            TCRVBTreeRecordIndex* index = table.IndexManager().FindOpenIndex(def.ObjectID);
            if (!index)
                index = &table.IndexManager().OpenIndex(def.ObjectID);
            const TCRVBTreeIntegrityInfo integrity = index->CheckIntegrity(sid);
            // Every row has one entry per index, so the entry count must equal the row count.
            if (integrity.EntryCount != table.RecordCount())
                out.Problems.push_back(indexOwner + " holds " + std::to_string(integrity.EntryCount) +
                                       " entries for " + std::to_string(table.RecordCount()) + " rows");
            for (const TCRVPageNo p : index->Tree().CollectPages(sid))
                out.Owners.emplace_back(p, indexOwner);
        } catch (const std::exception& e) {
            out.Problems.push_back(indexOwner + ": " + e.what());
        }
    }
}

} // namespace

TCRVTablesCheck CRVCheckTables(TCRVDatabase& database) {
    TCRVTablesCheck result;
    for (const std::string& name : database.GetTableNames()) {
        // A throw from CollectTablePages skips CheckOneTable for that table. Pages already
        // recorded for it stay in result.Owners.
        try {
            CollectTablePages(database.Handle(), name, result);
            CheckOneTable(database, name, result.Problems);
        } catch (const std::exception& e) {
            result.Problems.push_back("table '" + name + "': " + e.what());
        }
    }
    return result;
}

std::vector<std::string> CRVCheckDatabase(const std::string& fileName, const TCRVPassword& password) {
    // The tables first, through a database component: their checks and the pages they reach. A
    // file the component cannot open at all is left to the page layer's open below, which names
    // the fault.
    TCRVTablesCheck tables;
    std::string tablesError;
    // The component ends with this block, before the page manager below opens the same file.
    try {
        TCRVDatabase db;
        db.DatabaseName = "CheckDatabase";
        db.SetDatabaseFileName(fileName);
        db.Password = password.Password;
        db.CryptoAlgorithm = password.CryptoAlgorithm;
        db.ReadOnly = true;
        db.SilentMode = true;
        db.Open();
        tables = CRVCheckTables(db);
    } catch (const std::exception& e) {
        tablesError = e.what();
    }
    TCRVDiskPageManager pm;
    bool readOnly = true, repairNeeded = false, multiUser = false;
    // If this open throws, the error leaves the function and the table results are discarded.
    pm.OpenDatabase(fileName, password, readOnly, repairNeeded, false, multiUser);
    TCRVDatabaseChecker checker(pm);
    // After a table failure, the list holds only the pages collected before it.
    for (const auto& [pageNo, owner] : tables.Owners)
        checker.AddOwner(pageNo, owner);
    std::vector<std::string> problems = checker.Run();
    // Closed before returning, so the file is released once the check is done.
    pm.CloseDatabase();
    if (!tablesError.empty())
        problems.push_back("the tables could not be read: " + tablesError);
    problems.insert(problems.end(), tables.Problems.begin(), tables.Problems.end());
    return problems;
}
