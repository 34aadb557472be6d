/*
 * Provides a dataset over a local engine cursor, with date-time helpers, a BLOB stream wrapper
 * bound to the dataset, and field accessors that convert the variant value. Open creates and opens
 * a cursor, sizes a record buffer (record bytes followed by a bookmark) and a key buffer (record
 * bytes followed by a key status byte), and builds a field for each definition. Navigation copies
 * fetched rows into the record buffer. Edit and Append enter edit or insert state, and Post or
 * Cancel return to browse state. Before the record buffer is overwritten, the BLOB caches it holds
 * are released, and open BLOB streams are finished before posting, cancelling or closing.
 */
#include "CRVMain/CRVDataSet.h"

#include "CRVExcept/CRVExcept.h"
#include "CRVLocalEngine/CRVFieldValue.h"
#include "CRVMain/CRVDatabase.h"
#include "CRVTypes/CRVDateTime.h"
#include "CRVTypes/CRVRecordLayout.h"
#include "CRVTypes/CRVText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

// --- Date-times ---

bool CRVTryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                          double& value) {
    // The date part is validated and encoded first, so an impossible calendar date fails before
    // the time fields are checked.
    double date = 0;
    if (!CRVTryEncodeDate(year, month, day, date))
        return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return false;
    // Milliseconds since midnight, for example 13:30:15.250 gives ((13*60+30)*60+15)*1000+250 =
    // 48,615,250.
    const double time = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec;
    // The day fraction is added to the magnitude of the date, so for a negative date it is
    // subtracted: date -2 at 12:00 gives -2.5.
    value = date >= 0 ? date + time / CRVMSecsPerDay : date - time / CRVMSecsPerDay;
    return true;
}

// Throwing form of CRVTryEncodeDateTime, for callers that treat an invalid date or time as an
// error.
double CRVEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    double value = 0;
    if (!CRVTryEncodeDateTime(year, month, day, hour, minute, second, msec, value))
        throw EDatabaseError("Invalid date or time");
    return value;
}

// Formats as "YYYY-MM-DD hh:mm:ss.zzz" from the stored split. The date is shifted back by
// CRVDateDelta before decoding, and the time is taken as absolute milliseconds, so 48,615,250
// prints 13:30:15.250.
std::string CRVDateTimeToText(double value) {
    const TCRVDateTime stored = DateTimeToCRVDateTime(value);
    int year = 0, month = 0, day = 0;
    CRVDecodeDate(static_cast<double>(stored.Date - CRVDateDelta), year, month, day);
    const std::int32_t ms = std::abs(stored.Time);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

// --- BLOB streams of a dataset ---

class TCRVDataSetBlobStream : public TCRVStream {
public:
    // Wraps an engine BLOB stream for one field of the dataset's record buffer and keeps the
    // requested mode, so writes on a read-mode stream are refused. The dataset keeps a raw pointer
    // to each open wrapper until it is destroyed or finished.
    TCRVDataSetBlobStream(TCRVDataSet& dataSet, TCRVTableData& table,
                          std::unique_ptr<TCRVBlobFieldStream> stream, std::span<std::byte> record,
                          std::int32_t fieldNo, TCRVBlobStreamMode mode)
        : LDataSet(&dataSet), LTable(table), FStream(std::move(stream)), FRecord(record), FFieldNo(fieldNo),
          FMode(mode) {}
    // If the dataset already finished this stream, LDataSet is null and the dataset is not
    // touched. Otherwise the dataset unregisters the stream and finishes it.
    ~TCRVDataSetBlobStream() override {
        if (LDataSet)
            LDataSet->CloseBlobStream(*this);
    }

    // Every stream operation goes through Live, so any use after Finish throws instead of touching
    // a released engine stream.
    std::int64_t Read(void* buffer, std::int64_t count) override { return Live().Read(buffer, count); }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (FMode == TCRVBlobStreamMode::bmRead)
            CRVRaiseText(10115, "Cannot write to read only stream");
        return Live().Write(buffer, count);
    }
    std::int64_t Seek(std::int64_t offset, TCRVSeekOrigin origin) override {
        return Live().Seek(offset, origin);
    }
    std::int64_t GetSize() override { return Live().GetSize(); }
    void SetSize(std::int64_t newSize) override {
        if (FMode == TCRVBlobStreamMode::bmRead)
            CRVRaiseText(10116, "Cannot write to read only stream");
        Live().SetSize(newSize);
    }

    std::int32_t FieldNo() const { return FFieldNo; }
    bool Writes() const { return FMode != TCRVBlobStreamMode::bmRead; }
    // Puts a written value into the record buffer's cache, or releases an unchanged value's
    // cache; the stream is unusable afterwards.
    void Finish() noexcept {
        // A second call returns here, which makes closing by both the dataset and the destructor
        // harmless.
        if (!FStream)
            return;
        try {
            // A changed value is committed into the record's cache. An unchanged one only gives up
            // its cache.
            if (FStream->Modified())
                FStream->Finish();
            else
                LTable.ReleaseBlobCache(FRecord, FFieldNo, false);
        } catch (...) {
            // The value stays as it was before the stream.
        }
        FStream.reset();
        LDataSet = nullptr;
    }

private:
    // Central guard that turns use of a finished stream into an EDatabaseError.
    TCRVBlobFieldStream& Live() {
        if (!FStream)
            throw EDatabaseError("BLOB stream is closed");
        return *FStream;
    }

    // Set to null by Finish so the destructor does not call back into a dataset that has already
    // dropped this stream.
    TCRVDataSet* LDataSet;
    TCRVTableData& LTable;
    std::unique_ptr<TCRVBlobFieldStream> FStream;
    // View of the dataset's record buffer that the engine stream and cache release refer to.
    std::span<std::byte> FRecord;
    std::int32_t FFieldNo;
    TCRVBlobStreamMode FMode;
};

// --- Fields ---

bool TCRVField::IsBlob() const {
    return IsBLOBFieldType(LDef.BaseFieldType);
}

bool TCRVField::IsNull() const {
    // Reads the flag from the active buffer, so in set-key state it reports the key buffer, not
    // the current row.
    return CheckNullFlag(LDef.FieldNoReference, LDataSet.ActiveRecord());
}

TCRVValue TCRVField::Value() const {
    return LDataSet.GetFieldValue(LDef);
}

void TCRVField::SetValue(const TCRVValue& value) {
    LDataSet.SetFieldValue(LDef, value);
}

std::string TCRVField::AsString() const {
    // Date-time fields print through CRVDateTimeToText, and byte values are taken as raw
    // characters with no conversion.
    const TCRVValue value = Value();
    if (IsDateTimeFieldType(LDef.BaseFieldType) && std::holds_alternative<double>(value))
        return CRVDateTimeToText(std::get<double>(value));
    if (const auto* bytes = std::get_if<std::vector<std::byte>>(&value))
        return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return CRVValueToText(value);
}

void TCRVField::SetAsString(std::string_view value) {
    SetValue(std::string(value));
}

std::int64_t TCRVField::AsLargeInt() const {
    // Doubles round half away from zero (2.5 gives 3), and null or other alternatives give 0.
    const TCRVValue value = Value();
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto* d = std::get_if<double>(&value))
        return static_cast<std::int64_t>(std::llround(*d));
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? 1 : 0;
    if (const auto* s = std::get_if<std::string>(&value)) {
        std::int64_t out = 0;
        // Only a failed parse throws. Characters after the leading digits are not checked, so
        // "12abc" yields 12.
        if (std::from_chars(s->data(), s->data() + s->size(), out).ec != std::errc{})
            throw EDatabaseError("'" + *s + "' is not a valid integer value");
        return out;
    }
    return 0;
}

double TCRVField::AsFloat() const {
    const TCRVValue value = Value();
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? 1 : 0;
    if (const auto* s = std::get_if<std::string>(&value)) {
        try {
            // std::stod accepts leading whitespace and a valid numeric prefix, and its exceptions
            // are rethrown as EDatabaseError.
            return std::stod(*s);
        } catch (...) {
            throw EDatabaseError("'" + *s + "' is not a valid floating point value");
        }
    }
    return 0;
}

bool TCRVField::AsBoolean() const {
    const TCRVValue value = Value();
    if (const auto* b = std::get_if<bool>(&value))
        return *b;
    // Only a string matching "true" by CRVSameName is true, so "1" or "yes" gives false.
    if (const auto* s = std::get_if<std::string>(&value))
        return CRVSameName(*s, "true");
    if (std::holds_alternative<std::monostate>(value))
        return false;
    // Numbers go through AsLargeInt's rounding, so 0.4 is false and 0.6 is true.
    return AsLargeInt() != 0;
}

// --- Dataset ---

TCRVDataSet::~TCRVDataSet() = default;

TCRVLocalCursor& TCRVDataSet::Cursor() {
    // Uses the same error code as CheckActive, since there is no cursor only while the dataset is
    // inactive.
    if (!FCursor)
        CRVRaise(10029);
    return *FCursor;
}

void TCRVDataSet::CheckActive() const {
    if (FState == TCRVDataSetState::dsInactive)
        CRVRaise(10029);
}

void TCRVDataSet::CheckBrowseOrInactive(const char* operation) const {
    // Passes only when the dataset is inactive, whatever state the operation name suggests.
    if (FState != TCRVDataSetState::dsInactive)
        throw EDatabaseError(std::string("Cannot perform '") + operation + "' on an open dataset");
}

void TCRVDataSet::Open() {
    if (Active())
        return;
    // The cursor stays local until it opens, so a failure leaves the dataset inactive with no
    // buffers or fields changed.
    auto cursor = CreateCursor();
    try {
        cursor->Open();
    } catch (...) {
        cursor.reset();
        AfterCursorClosed();
        throw;
    }
    const TCRVFieldDefs& defs = cursor->Table().FieldDefs();
    FRecordSize = static_cast<std::size_t>(defs.GetMemoryRecordBufferSize());
    // The record buffer holds the row bytes followed by a TCRVBookmark written by SetBookmark.
    FBuffer.assign(FRecordSize + sizeof(TCRVBookmark), std::byte{0});
    // The key buffer holds the row bytes followed by the key status, whose first byte
    // SetFieldValue sets after a key field is assigned.
    FKeyBuffer.assign(FRecordSize + sizeof(TCRVKeyBufferStatus), std::byte{0});
    cursor->Table().InitRecord({FKeyBuffer.data(), FRecordSize}, false);
    FFields.clear();
    for (const TCRVFieldDef& def : defs)
        FFields.push_back(std::make_unique<TCRVField>(*this, def));
    // The cursor and browse state are set before First, because First needs an active dataset with
    // a cursor.
    FCursor = std::move(cursor);
    FState = TCRVDataSetState::dsBrowse;
    First();
}

void TCRVDataSet::Close() {
    if (!Active())
        return;
    // Streams are finished while their record buffer and cursor still exist. After that, caches
    // are released, and only then is the cursor destroyed.
    CloseBlobStreams();
    if (FCursor && FCursor->Active())
        FCursor->Table().ReleaseBlobCaches(Record());
    FFields.clear();
    FCursor.reset();
    FState = TCRVDataSetState::dsInactive;
    FEof = FBof = true;
    FHasRow = false;
    AfterCursorClosed();
}

void TCRVDataSet::SetBookmark(const TCRVRecordID& id, std::uint8_t flag) {
    const TCRVBookmark bookmark{id, flag};
    // The bookmark lives right after the record bytes, at offset FRecordSize.
    std::memcpy(FBuffer.data() + FRecordSize, &bookmark, sizeof bookmark);
}

TCRVBookmark TCRVDataSet::Bookmark() const {
    TCRVBookmark bookmark{};
    // Before Open sizes the buffer this returns a zeroed bookmark instead of reading past the end.
    if (FBuffer.size() >= FRecordSize + sizeof bookmark)
        std::memcpy(&bookmark, FBuffer.data() + FRecordSize, sizeof bookmark);
    return bookmark;
}

std::span<const std::byte> TCRVDataSet::ActiveRecord() const {
    CheckActive();
    // While a key is being edited, field reads go to the key buffer.
    if (FState == TCRVDataSetState::dsSetKey)
        return {FKeyBuffer.data(), FRecordSize};
    return {FBuffer.data(), FRecordSize};
}

std::span<std::byte> TCRVDataSet::ActiveBuffer() {
    if (FState == TCRVDataSetState::dsSetKey)
        return {FKeyBuffer.data(), FRecordSize};
    return Record();
}

void TCRVDataSet::ShowEmpty() {
    // Caches are released before InitRecord overwrites the bytes that reference them.
    Cursor().Table().ReleaseBlobCaches(Record());
    Cursor().Table().InitRecord(Record(), false);
    // A bookmark with no page and slot 0xFFFF marks that no stored row is shown.
    SetBookmark({KCRVNoPage, 0xFFFF}, KCRVBookmarkRead);
    FHasRow = false;
    FEof = FBof = true;
}

void TCRVDataSet::CheckBrowseMode() {
    CheckActive();
    // Any pending edit or insert is posted and key editing is cancelled, so navigation implicitly
    // commits changes.
    if (FState == TCRVDataSetState::dsEdit || FState == TCRVDataSetState::dsInsert)
        Post();
    else if (FState == TCRVDataSetState::dsSetKey)
        Cancel();
}

void TCRVDataSet::Fetch(TCRVGetRecordMode mode) {
    TCRVLocalCursor& cursor = Cursor();
    const TCRVIndexCursor saved = cursor.SavePosition();
    // The fetch goes into a scratch row, so the shown record stays intact when no row is returned.
    std::vector<std::byte> row(FRecordSize);
    const TCRVGetRecordResult result = cursor.GetRecord(row, mode);
    if (result == grrOK) {
        cursor.Table().ReleaseBlobCaches(Record());
        std::copy(row.begin(), row.end(), FBuffer.begin());
        SetBookmark(cursor.CurrentRecordID(), KCRVBookmarkRead);
        FHasRow = true;
        FEof = FBof = false;
        return;
    }
    if (result == grrError)
        CRVRaise(10026);
    // The cursor is moved back only if a row was shown. First and Last clear FHasRow so a failed
    // fetch there does not restore.
    if (FHasRow)
        cursor.RestorePosition(saved);
    (mode == grmPrior ? FBof : FEof) = true;
}

void TCRVDataSet::First() {
    CheckBrowseMode();
    // FHasRow is cleared so Fetch leaves the cursor where InternalFirst put it if the table is
    // empty.
    Cursor().InternalFirst();
    FHasRow = false;
    Fetch(grmNext);
    if (!FHasRow)
        ShowEmpty();
    else
        FBof = true;
}

void TCRVDataSet::Last() {
    CheckBrowseMode();
    Cursor().InternalLast();
    FHasRow = false;
    Fetch(grmPrior);
    if (!FHasRow)
        ShowEmpty();
    else
        FEof = true;
}

void TCRVDataSet::Next() {
    CheckBrowseMode();
    // At Eof Next does nothing, so there is no repeated fetch past the end.
    if (!FEof)
        Fetch(grmNext);
}

void TCRVDataSet::Prior() {
    CheckBrowseMode();
    if (!FBof)
        Fetch(grmPrior);
}

void TCRVDataSet::Resync() {
    // Rereads the current row in place. On failure the old buffer is kept, and the bookmark is
    // never changed.
    if (!FHasRow)
        return;
    std::vector<std::byte> row(FRecordSize);
    if (Cursor().GetRecord(row, grmCurrent) == grrOK) {
        Cursor().Table().ReleaseBlobCaches(Record());
        std::copy(row.begin(), row.end(), FBuffer.begin());
    }
}

std::int64_t TCRVDataSet::RecordCount() {
    return Active() ? Cursor().RecordCount() : 0;
}

void TCRVDataSet::SetKey() {
    CheckBrowseMode();
    // The old key is saved so Cancel can restore it. The zero fill also clears the key status
    // byte.
    FSavedKey = FKeyBuffer;
    std::fill(FKeyBuffer.begin(), FKeyBuffer.end(), std::byte{0});
    Cursor().Table().InitRecord({FKeyBuffer.data(), FRecordSize}, false);
    FState = TCRVDataSetState::dsSetKey;
}

bool TCRVDataSet::GotoKey() {
    CheckActive();
    // Leaving set-key state before CheckBrowseMode matters, because CheckBrowseMode would
    // otherwise Cancel and restore the saved key.
    if (FState == TCRVDataSetState::dsSetKey)
        FState = TCRVDataSetState::dsBrowse;
    CheckBrowseMode();
    std::vector<std::byte> row(FRecordSize);
    // When no row matches, the method returns false and leaves the shown record, position flags
    // and state untouched.
    if (!Cursor().GotoKey({FKeyBuffer.data(), FRecordSize}, row))
        return false;
    Cursor().Table().ReleaseBlobCaches(Record());
    std::copy(row.begin(), row.end(), FBuffer.begin());
    SetBookmark(Cursor().CurrentRecordID(), KCRVBookmarkRead);
    FHasRow = true;
    FEof = FBof = false;
    return true;
}

bool TCRVDataSet::FindKey(std::span<const TCRVValue> values) {
    SetKey();
    const TCRVIndexDef* index = Cursor().ActiveIndex();
    // More values than the active index has columns, or no active index, raises 10325 after
    // leaving key state. For example, 3 values for a 2-column index raise.
    if (!index || static_cast<std::size_t>(index->ColumnCount()) < values.size()) {
        Cancel();
        CRVRaise(10325, Cursor().IndexName());
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        FieldByName(index->Columns[i].FieldName).SetValue(values[i]);
    return GotoKey();
}

void TCRVDataSet::Append() {
    CheckBrowseMode();
    if (ReadOnly || Cursor().ReadOnly())
        CRVRaise(10032);
    Cursor().Table().ReleaseBlobCaches(Record());
    // The true argument prepares the record for a new row. FHasRow is left as it was so Cancel can
    // return to the previous row.
    Cursor().Table().InitRecord(Record(), true);
    SetBookmark({KCRVNoPage, 0xFFFF}, KCRVBookmarkInserted);
    FState = TCRVDataSetState::dsInsert;
}

void TCRVDataSet::Edit() {
    CheckActive();
    if (FState == TCRVDataSetState::dsEdit || FState == TCRVDataSetState::dsInsert)
        return;
    if (ReadOnly || Cursor().ReadOnly())
        CRVRaise(10032);
    // On an empty dataset, Edit turns into Append.
    if (!FHasRow) {
        Append();
        return;
    }
    // The original row bytes are kept for UpdateRecord and are cleared again if StartEdit fails.
    FEditCopy.assign(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FRecordSize));
    try {
        Cursor().StartEdit(FEditCopy);
    } catch (...) {
        FEditCopy.clear();
        throw;
    }
    FState = TCRVDataSetState::dsEdit;
}

void TCRVDataSet::Post() {
    CheckActive();
    if (FState != TCRVDataSetState::dsEdit && FState != TCRVDataSetState::dsInsert)
        CRVRaise(10030);
    if (ReadOnly || Cursor().ReadOnly())
        CRVRaise(10032);
    // Streams are finished first so their written values are in the record cache that Insert or
    // Update reads.
    CloseBlobStreams();
    TCRVLocalCursor& cursor = Cursor();
    if (FState == TCRVDataSetState::dsInsert) {
        cursor.InsertRecord(Record());
        // A posted insert gets the new row's ID, and the bookmark keeps the inserted flag.
        SetBookmark(cursor.CurrentRecordID(), KCRVBookmarkInserted);
    } else {
        cursor.UpdateRecord(FEditCopy, Record());
        FEditCopy.clear();
    }
    cursor.Table().ReleaseBlobCaches(Record());
    FState = TCRVDataSetState::dsBrowse;
    FHasRow = true;
    FEof = FBof = false;
}

void TCRVDataSet::Cancel() {
    CheckActive();
    switch (FState) {
    case TCRVDataSetState::dsSetKey:
        // Only the key buffer is restored, and the shown record was never changed.
        FKeyBuffer = FSavedKey;
        FState = TCRVDataSetState::dsBrowse;
        return;
    case TCRVDataSetState::dsEdit:
    case TCRVDataSetState::dsInsert: {
        if (FState == TCRVDataSetState::dsEdit)
            Cursor().CancelEdit();
        CloseBlobStreams();
        Cursor().Table().ReleaseBlobCaches(Record());
        FState = TCRVDataSetState::dsBrowse;
        FEditCopy.clear();
        std::vector<std::byte> row(FRecordSize);
        // After a cancelled edit or insert, the stored current row is reread. If there was no row
        // or it cannot be read, the empty record is shown.
        if (FHasRow && Cursor().GetRecord(row, grmCurrent) == grrOK) {
            std::copy(row.begin(), row.end(), FBuffer.begin());
            SetBookmark(Cursor().CurrentRecordID(), KCRVBookmarkRead);
        } else {
            ShowEmpty();
        }
        return;
    }
    default:
        // In browse state Cancel does nothing.
        return;
    }
}

void TCRVDataSet::Delete() {
    CheckActive();
    if (FState == TCRVDataSetState::dsInsert || FState == TCRVDataSetState::dsEdit) {
        const bool inserting = FState == TCRVDataSetState::dsInsert;
        // A pending insert is only discarded and nothing stored is deleted. A pending edit is
        // cancelled, and then the current row is deleted.
        Cancel();
        if (inserting)
            return;
    }
    CheckBrowseMode();
    if (!FHasRow)
        throw EDatabaseError("Cannot perform this operation on an empty dataset");
    if (ReadOnly || Cursor().ReadOnly())
        CRVRaise(10032);
    TCRVLocalCursor& cursor = Cursor();
    const TCRVIndexCursor position = cursor.SavePosition();
    std::vector<std::byte> next(FRecordSize);
    // The following row is read ahead and the cursor put back, so the row to delete is current
    // when DeleteRecord runs.
    const bool hasNext = cursor.GetRecord(next, grmNext) == grrOK;
    const TCRVRecordID nextID = cursor.CurrentRecordID();
    cursor.RestorePosition(position);
    cursor.DeleteRecord(Record());
    cursor.Table().ReleaseBlobCaches(Record());
    // The dataset moves on to the following row. With none, Last shows the new final row, or the
    // empty record if the table became empty.
    if (hasNext) {
        cursor.SetToRecord(nextID, next);
        std::copy(next.begin(), next.end(), FBuffer.begin());
        SetBookmark(nextID, KCRVBookmarkRead);
        FEof = FBof = false;
        return;
    }
    Last();
}

TCRVField* TCRVDataSet::FindField(std::string_view name) {
    // Linear search by CRVSameName, returning the first match or null.
    for (auto& field : FFields)
        if (CRVSameName(field->FieldName(), name))
            return field.get();
    return nullptr;
}

TCRVField& TCRVDataSet::FieldByName(std::string_view name) {
    if (TCRVField* field = FindField(name))
        return *field;
    throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

// --- Field values ---

TCRVValue TCRVDataSet::GetFieldValue(const TCRVFieldDef& def) {
    CheckActive();
    // BLOB values are read through an engine stream on the record buffer, except in set-key state,
    // where they are read from the key buffer like other fields.
    if (IsBLOBFieldType(def.BaseFieldType) && FState != TCRVDataSetState::dsSetKey)
        return ReadBlob(def);
    return CRVGetFieldValue(def, ActiveBuffer());
}

void TCRVDataSet::CheckWritable(const TCRVFieldDef& def) const {
    CheckActive();
    // In set-key state only columns of the active index may be assigned, otherwise 20019 is
    // raised.
    if (FState == TCRVDataSetState::dsSetKey) {
        const TCRVIndexDef* index = FCursor->ActiveIndex();
        const bool inIndex =
            index && std::any_of(index->Columns.begin(), index->Columns.end(), [&](const TCRVIndexColumn& c) {
                return CRVSameName(c.FieldName, def.Name);
            });
        if (!inIndex)
            CRVRaise(20019, def.Name);
        return;
    }
    // Outside key editing, values can be written only in edit or insert state.
    if (FState != TCRVDataSetState::dsEdit && FState != TCRVDataSetState::dsInsert)
        CRVRaise(10007);
}

void TCRVDataSet::SetFieldValue(const TCRVFieldDef& def, const TCRVValue& value) {
    CheckWritable(def);
    if (IsBLOBFieldType(def.BaseFieldType)) {
        WriteBlob(def, value);
        return;
    }
    TCRVValue converted = value;
    if (const auto* text = std::get_if<std::string>(&value)) {
        // Text for wide-string fields is converted from UTF-8 to UTF-16.
        if (IsWideStringFieldType(def.BaseFieldType))
            converted = CRVUtf8ToUtf16(*text);
        else if (!text->empty() && IsNumericFieldType(def.BaseFieldType)) {
            std::int64_t number = 0;
            const auto end = text->data() + text->size();
            // Integer parsing must consume the whole text, so "42" becomes 42, while "4.5" stops
            // at '.' and falls back to std::stod. Empty text stays a string.
            if (std::from_chars(text->data(), end, number).ptr == end)
                converted = number;
            else
                try {
                    converted = std::stod(*text);
                } catch (...) {
                    throw EDatabaseError("'" + *text + "' is not a valid value for field '" + def.Name + "'");
                }
        }
    }
    std::span<std::byte> buffer = ActiveBuffer();
    CRVSetFieldValue(def, buffer, converted);
    // Marks the key buffer as holding at least one assigned key value.
    if (FState == TCRVDataSetState::dsSetKey)
        FKeyBuffer[FRecordSize] = std::byte{1};
}

TCRVValue TCRVDataSet::ReadBlob(const TCRVFieldDef& def) {
    // A null flag gives an empty value without opening a stream.
    if (CheckNullFlag(def.FieldNoReference, Record()))
        return std::monostate{};
    TCRVLocalCursor& cursor = Cursor();
    auto stream = cursor.Table().CreateBlobStream(cursor.Session().SessionID(), Record(),
                                                  def.FieldNoReference, bomRead);
    std::vector<std::byte> bytes(static_cast<std::size_t>(stream->GetSize()));
    stream->SetPosition(0);
    if (!bytes.empty())
        stream->Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    const bool modified = stream->Modified();
    stream.reset();
    // An unchanged read gives up the cache the stream created.
    if (!modified)
        cursor.Table().ReleaseBlobCache(Record(), def.FieldNoReference, false);
    if (def.BaseFieldType == TCRVBaseFieldType::bftClob)
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (def.BaseFieldType == TCRVBaseFieldType::bftWideClob) {
        // Memo bytes are UTF-16 code units, so an odd trailing byte is dropped by the division by
        // 2 before conversion to UTF-8.
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return CRVUtf16ToUtf8(text);
    }
    return bytes;
}

void TCRVDataSet::WriteBlob(const TCRVFieldDef& def, const TCRVValue& value) {
    // A null value leaves bytes empty, and the write-mode stream's truncation then stores an empty
    // value.
    std::vector<std::byte> bytes;
    if (const auto* text = std::get_if<std::string>(&value)) {
        if (def.BaseFieldType == TCRVBaseFieldType::bftWideClob) {
            const std::u16string wide = CRVUtf8ToUtf16(*text);
            bytes.resize(wide.size() * 2);
            std::memcpy(bytes.data(), wide.data(), bytes.size());
        } else {
            bytes.assign(reinterpret_cast<const std::byte*>(text->data()),
                         reinterpret_cast<const std::byte*>(text->data()) + text->size());
        }
    } else if (const auto* wide = std::get_if<std::u16string>(&value)) {
        bytes.resize(wide->size() * 2);
        std::memcpy(bytes.data(), wide->data(), bytes.size());
    } else if (const auto* raw = std::get_if<std::vector<std::byte>>(&value)) {
        bytes = *raw;
    } else if (!std::holds_alternative<std::monostate>(value)) {
        // Alternatives other than text, UTF-16 text, bytes or null raise 30054.
        CRVRaise(30054);
    }
    TCRVField* field = FindField(def.Name);
    // The stream is destroyed when this function returns, and that finishes it and moves the
    // written bytes into the record cache.
    auto stream = CreateBlobStream(*field, TCRVBlobStreamMode::bmWrite);
    if (!bytes.empty())
        stream->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::unique_ptr<TCRVStream> TCRVDataSet::CreateBlobStream(TCRVField& field, TCRVBlobStreamMode mode) {
    CheckActive();
    const TCRVFieldDef& def = field.Def();
    TCRVLocalCursor& cursor = Cursor();
    const std::int32_t count = cursor.Table().FieldDefs().Count();
    // The field number must index the table's definitions, otherwise 10110 is raised with the
    // number and count.
    if (def.FieldNoReference < 0 || def.FieldNoReference >= count)
        CRVRaise(10110, def.FieldNoReference, count);
    const bool writes = mode != TCRVBlobStreamMode::bmRead;
    if (writes && (ReadOnly || cursor.ReadOnly()))
        CRVRaise(10107);
    if (writes && FState != TCRVDataSetState::dsEdit && FState != TCRVDataSetState::dsInsert)
        CRVRaise(10111);
    // Only one writing stream per field may be open at a time. Readers are not limited.
    if (writes)
        for (const TCRVDataSetBlobStream* open : FBlobStreams)
            if (open->FieldNo() == def.FieldNoReference && open->Writes())
                CRVRaise(10115, def.FieldNoReference, def.Name);
    const TCRVBLOBOpenMode engineMode = mode == TCRVBlobStreamMode::bmRead
                                            ? bomRead
                                            : (mode == TCRVBlobStreamMode::bmWrite ? bomWrite : bomReadWrite);
    auto inner = cursor.Table().CreateBlobStream(cursor.Session().SessionID(), Record(), def.FieldNoReference,
                                                 engineMode);
    if (mode == TCRVBlobStreamMode::bmWrite)
        inner->SetSize(0);
    auto stream = std::make_unique<TCRVDataSetBlobStream>(*this, cursor.Table(), std::move(inner), Record(),
                                                          def.FieldNoReference, mode);
    // The dataset keeps a raw pointer and the caller owns the stream, so unregistering happens in
    // the stream's destructor or Finish.
    FBlobStreams.push_back(stream.get());
    return stream;
}

void TCRVDataSet::CloseBlobStream(TCRVDataSetBlobStream& stream) noexcept {
    // The stream is removed before it is finished, so the list never holds a finished stream.
    std::erase(FBlobStreams, &stream);
    stream.Finish();
}

void TCRVDataSet::CloseBlobStreams() noexcept {
    // A copy is iterated and the list cleared first. Each Finish nulls the stream's dataset
    // pointer, so later destruction does not touch the list.
    const auto streams = FBlobStreams;
    FBlobStreams.clear();
    for (TCRVDataSetBlobStream* stream : streams)
        stream->Finish();
}
