/*
 * Implements the table component over a database component. Each open builds a cursor on the table
 * through the database's session and attaches the table to the database; closing the cursor or
 * destroying the component detaches it again. CreateTable, DeleteTable and EmptyTable act on the
 * database's shared disk data while the component is closed. Create and delete hold a database
 * lock across their checks and changes. Until the table is opened, SetIndexName only stores the
 * name, and the new cursor takes it up.
 */
#include "CRVMain/CRVTable.h"

#include "CRVExcept/CRVExcept.h"

#include <algorithm>
#include <cctype>

TCRVTable::TCRVTable(TCRVDatabase& database, std::string tableName)
    : TableName(std::move(tableName)), LDatabase(database) {}

TCRVTable::~TCRVTable() {
    try {
        // A destructor must not throw, so errors from Close are swallowed; the detach below still
        // runs even when Close threw.
        Close();
    } catch (...) {
        // Closing releases the cursor whatever happens.
    }
    LDatabase.DetachDataSet(*this);
}

void TCRVTable::CheckTableName() const {
    // std::all_of is true on an empty range, so an empty name counts as blank just like "  ".
    const bool blank =
        std::all_of(TableName.begin(), TableName.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    if (blank)
        throw EDatabaseError("Missing TableName property");
}

std::unique_ptr<TCRVLocalCursor> TCRVTable::CreateCursor() {
    CheckTableName();
    LDatabase.Open();
    auto cursor = std::make_unique<TCRVLocalCursor>(LDatabase.Handle(), TableName,
                                                    ReadOnly || LDatabase.ReadOnly, Exclusive);
    cursor->SetIndexName(FIndexName);
    LDatabase.AttachDataSet(*this);
    return cursor;
}

void TCRVTable::AfterCursorClosed() {
    LDatabase.DetachDataSet(*this);
}

void TCRVTable::SetIndexName(const std::string& indexName) {
    if (!Active()) {
        FIndexName = indexName;
        return;
    }
    // The order matters. The browse check comes first, then the cursor's index changes, and only
    // then is the name stored, so a name the table lacks (10325) leaves FIndexName as it was.
    // Resync keeps the current row current.
    CheckBrowseMode();
    Cursor().SetIndexName(indexName);
    FIndexName = indexName;
    Resync();
}

std::int32_t TCRVTable::IndexFieldCount() {
    if (!Active())
        return 0;
    const TCRVIndexDef* index = Cursor().ActiveIndex();
    return index ? index->ColumnCount() : 0;
}

const TCRVFieldDefs& TCRVTable::TableFieldDefs() {
    return Cursor().Table().FieldDefs();
}

const TCRVIndexDefs& TCRVTable::TableIndexDefs() {
    return Cursor().Table().IndexDefs();
}

const TCRVConstraintDefs& TCRVTable::TableConstraintDefs() {
    return Cursor().Table().ConstraintDefs();
}

bool TCRVTable::Exists() {
    LDatabase.Open();
    return LDatabase.Handle().DatabaseData().TableExists(TableName);
}

void TCRVTable::CreateTable() {
    CheckBrowseOrInactive("CreateTable");
    CheckTableName();
    LDatabase.Open();
    TCRVLocalSession& handle = LDatabase.Handle();
    // Creating a table inside a transaction is refused with 20182.
    if (handle.InTransaction())
        CRVRaise(20182, "CreateTable");
    TCRVTableDefinition definition = CRVBuildTableDefinition(TableName, FieldDefs, IndexDefs, Temporary);
    TCRVDiskDatabaseData& data = handle.DatabaseData();
    TCRVDatabaseLock lock(data);
    if (handle.FindOpenTable(TableName))
        CRVRaise(20242, TableName);
    if (data.TableExists(TableName))
        TCRVTableData::DeleteTable(data, TableName, handle.SessionID());
    TCRVTableData::CreateTable(data, TableName, std::move(definition));
}

void TCRVTable::DeleteTable() {
    CheckBrowseOrInactive("DeleteTable");
    CheckTableName();
    LDatabase.Open();
    TCRVLocalSession& handle = LDatabase.Handle();
    TCRVDiskDatabaseData& data = handle.DatabaseData();
    TCRVDatabaseLock lock(data);
    if (!data.TableExists(TableName))
        CRVRaise(20133, TableName);
    if (handle.FindOpenTable(TableName))
        CRVRaise(20242, TableName);
    TCRVTableData::DeleteTable(data, TableName, handle.SessionID());
}

void TCRVTable::EmptyTable() {
    CheckBrowseOrInactive("EmptyTable");
    CheckTableName();
    LDatabase.Open();
    TCRVLocalSession& handle = LDatabase.Handle();
    if (!handle.DatabaseData().TableExists(TableName))
        CRVRaise(20133, TableName);
    // The cursor is writable and exclusive (the last argument is true), so it cannot open while
    // another component has the table open.
    TCRVLocalCursor cursor(handle, TableName, false, true);
    cursor.Open();
    try {
        cursor.Table().EmptyTable(handle.SessionID(), handle.InTransaction());
    } catch (...) {
        // A failure inside a transaction has dropped the transaction's changes: it ends here.
        if (handle.InTransaction() && handle.TransactionBroken())
            handle.Rollback();
        throw;
    }
}
