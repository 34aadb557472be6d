// The repair by copy: TCRVDatabase::RepairDatabase / InternalCopyDatabase / TruncateDatabase,
// TCRVTable::CopyTable, and the program's two calls of CRVRepair.h.
#include "CRVMain/CRVRepair.h"

#include "CRVConst/CRVConst.h"
#include "CRVDiskEngine/CRVDiskPageManager.h"
#include "CRVExcept/CRVExcept.h"
#include "CRVLocalEngine/CRVTableData.h"
#include "CRVMain/CRVDatabase.h"
#include "CRVMain/CRVTable.h"
#include "CRVTypes/CRVText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr const char* KLineBreak = "\r\n";

// A new GUID in its braced text form, for the names of temporary components.
std::string NewGuidText() {
    std::random_device device;
    std::mt19937_64 random(device());
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>((a & 0x0FFF) | 0x4000),
                  static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

// An engine error's text (from the error table) with its arguments, without raising it.
template <typename... TArgs> std::string ErrorText(int code, TArgs&&... args) {
    const TCRVFormatArg list[] = {TCRVFormatArg(std::forward<TArgs>(args))..., TCRVFormatArg(0)};
    return CRVFormatMessage(CRVErrorText(code), std::span<const TCRVFormatArg>(list, sizeof...(TArgs)));
}

std::string Format(std::string_view format, const std::string& a, std::int64_t n, const std::string& b = {}) {
    const TCRVFormatArg list[] = {TCRVFormatArg(a), TCRVFormatArg(n), TCRVFormatArg(b)};
    return CRVFormatMessage(format, std::span<const TCRVFormatArg>(list, b.empty() ? 2u : 3u));
}

void CheckOS(int rc, const std::string& what) {
    if (rc != 0)
        CRVRaiseText(20299, "%s: %s", what, std::string(std::strerror(rc)));
}

// Puts the component settings the repair changes back, whatever happens.
class TSettingsGuard {
public:
    explicit TSettingsGuard(TCRVDatabase& db)
        : LDb(db), FExclusive(db.Exclusive), FSilent(db.SilentMode), FReadOnly(db.ReadOnly),
          FRepairMode(db.RepairMode) {}
    ~TSettingsGuard() {
        try {
            LDb.Close();
        } catch (...) {
            // Closing never leaves the handle connected.
        }
        LDb.Exclusive = FExclusive;
        LDb.SilentMode = FSilent;
        LDb.ReadOnly = FReadOnly;
        LDb.RepairMode = FRepairMode;
    }
    TSettingsGuard(const TSettingsGuard&) = delete;
    TSettingsGuard& operator=(const TSettingsGuard&) = delete;

private:
    TCRVDatabase& LDb;
    bool FExclusive, FSilent, FReadOnly, FRepairMode;
};

// Calls AfterRepair when the copy ends, however it ends.
struct TAfterRepair {
    TCRVDatabase& Db;
    ~TAfterRepair() {
        if (Db.AfterRepair)
            Db.AfterRepair(Db);
    }
};

// Copies the rows of an open source table into an open target table (the row loop of CopyTable).
class TRowCopier {
public:
    TRowCopier(TCRVTable& source, TCRVTable& target, std::string& message, int minProgress, int maxProgress,
               bool ignoreErrors)
        : LSource(source), LTarget(target), LMessage(message), FMin(minProgress),
          FWidth(std::max(0, maxProgress - minProgress)), FIgnoreErrors(ignoreErrors) {}

    // False when the progress receiver stopped the copy.
    bool Run(bool& Continue) {
        FCount = LSource.RecordCount();
        const std::int64_t perStep = FWidth == 0 ? 1 : FCount / FWidth + 1;
        const std::int64_t every = std::min<std::int64_t>(perStep, 30);
        for (std::size_t i = 0; i < LSource.Fields().size(); ++i)
            FTargetFields.push_back(LTarget.FindField(LSource.Fields()[i]->FieldName()));
        if (!Step([&] { LSource.First(); }))
            return true;
        std::int64_t done = 0;
        while (!LSource.Eof()) {
            ++done;
            CopyRow(done);
            if (done == 1 || done % every == 0) {
                Report(done, Continue);
                if (!Continue) {
                    LMessage += std::string("Terminated by User.") + KLineBreak;
                    return false;
                }
            }
            if (!Step([&] { LSource.Next(); }))
                break;
        }
        return true;
    }

private:
    // A navigation step; a failure ends the table's rows (the rest cannot be reached).
    template <typename F> bool Step(F step) {
        try {
            step();
            return true;
        } catch (const std::exception& e) {
            if (!FIgnoreErrors)
                throw;
            LMessage += Format("Error copying table \"%s\". The rows after record #%d could not be read: %s",
                               LSource.TableName, FRecNo, e.what()) +
                        KLineBreak;
            return false;
        }
    }

    void CopyRow(std::int64_t recNo) {
        FRecNo = recNo;
        // Every value is read first: a row with a value that cannot be read is left out whole,
        // so no row reaches the copy with a value changed to NULL.
        std::vector<TCRVValue> values;
        values.reserve(LSource.Fields().size());
        for (const auto& field : LSource.Fields()) {
            try {
                values.push_back(field->Value());
            } catch (const std::exception& e) {
                if (!FIgnoreErrors)
                    throw;
                LMessage +=
                    Format("Error copying table \"%s\". Record #%d was not imported due to error: %s",
                           LSource.TableName, recNo, "field '" + field->FieldName() + "': " + e.what()) +
                    KLineBreak + KLineBreak;
                return;
            }
        }
        try {
            LTarget.Append();
            for (std::size_t i = 0; i < values.size(); ++i)
                if (FTargetFields[i])
                    FTargetFields[i]->SetValue(values[i]);
            LTarget.Post();
        } catch (const std::exception& e) {
            try {
                LTarget.Cancel();
            } catch (...) {
                // The next Append starts from browse state either way.
            }
            if (!FIgnoreErrors)
                throw;
            LMessage += Format("Error copying table \"%s\". Record #%d was not imported due to error: %s",
                               LSource.TableName, recNo, e.what()) +
                        KLineBreak + KLineBreak;
        }
    }

    void Report(std::int64_t done, bool& Continue) {
        if (!LSource.OnCopyProgress || FCount <= 0)
            return;
        const int percent =
            FMin +
            static_cast<int>(std::lround(static_cast<double>(done) * FWidth / static_cast<double>(FCount)));
        LSource.OnCopyProgress(LSource, std::min(percent, FMin + FWidth), Continue);
    }

    TCRVTable& LSource;
    TCRVTable& LTarget;
    std::string& LMessage;
    int FMin;
    int FWidth;
    bool FIgnoreErrors;
    std::int64_t FCount = 0;
    std::int64_t FRecNo = 0;
    std::vector<TCRVField*> FTargetFields;
};

} // namespace

// --- TCRVTable ---

bool TCRVTable::CopyTable(TCRVDatabase& target, const std::string& newTableName, std::string& message,
                          int maxProgress, int minProgress, bool overwriteExisting, bool ignoreErrors,
                          bool& Continue) {
    const auto refuse = [&](std::string text, int code) {
        if (!ignoreErrors)
            CRVRaiseText(code, "%s", text);
        message += text + KLineBreak;
        return false;
    };
    if (&target == &LDatabase && CRVSameName(newTableName, TableName))
        return refuse(ErrorText(30447, LDatabase.DatabaseName, TableName), 30447);
    const bool wasActive = Active();
    if (!wasActive)
        Open();
    struct TCloseAgain {
        TCRVTable& Table;
        bool WasActive;
        ~TCloseAgain() {
            if (!WasActive)
                Table.Close();
        }
    } closeAgain{*this, wasActive};
    CheckBrowseMode();

    TCRVTable copy(target, newTableName);
    if (copy.Exists()) {
        if (!overwriteExisting)
            return refuse(ErrorText(30448, target.DatabaseName, newTableName), 30448);
        copy.DeleteTable();
    }
    try {
        TCRVTableDefinition definition{TableFieldDefs(), TableIndexDefs(), TableConstraintDefs()};
        TCRVTableData::CreateTable(target.Handle().DatabaseData(), newTableName, std::move(definition));
    } catch (const std::exception& e) {
        return refuse(ErrorText(30450, target.DatabaseName, newTableName, std::string(e.what())), 30450);
    }
    copy.Open();
    if (ignoreErrors)
        for (const auto& [pageNo, error] : Cursor().Table().UnreadableRecordPages())
            message += Format("Error copying table \"%s\". The rows of record page %d were skipped, the page "
                              "could not be read: %s",
                              TableName, pageNo, error) +
                       KLineBreak;
    const bool completed =
        TRowCopier(*this, copy, message, minProgress, maxProgress, ignoreErrors).Run(Continue);
    copy.Close();
    return completed;
}

bool TCRVTable::CopyTable(const std::string& newTableName, std::string& message, int maxProgress,
                          int minProgress, bool overwriteExisting, bool ignoreErrors,
                          const std::string& password, const std::string& targetFileName, bool& Continue) {
    TCRVDatabase target;
    target.DatabaseName = "TempDb" + NewGuidText();
    target.SetDatabaseFileName(targetFileName);
    target.Password = password;
    target.SilentMode = true;
    target.FileFactory = LDatabase.FileFactory;
    try {
        target.Open();
    } catch (const std::exception& e) {
        if (!ignoreErrors)
            throw;
        message += std::string(e.what()) + KLineBreak;
        return false;
    }
    return CopyTable(target, newTableName, message, maxProgress, minProgress, overwriteExisting, ignoreErrors,
                     Continue);
}

// --- TCRVDatabase ---

void TCRVDatabase::TruncateDatabase() {
    Handle().DatabaseData().TruncateDatabase();
}

bool TCRVDatabase::InternalCopyDatabase(const std::string& targetFileName, std::string& message,
                                        bool repairMode) {
    if (Connected())
        throw EDatabaseError("Cannot perform this operation on an open database");
    if (BeforeRepair)
        BeforeRepair(*this);
    TAfterRepair after{*this};

    const std::unique_ptr<TCRVOSFile> os = FileFactory();
    {
        std::int64_t sourceSize = 0, available = 0;
        CheckOS(os->Open(FDatabaseFileName, false, false), "'" + FDatabaseFileName + "'");
        const int rc = os->GetSize(sourceSize);
        os->Close();
        CheckOS(rc, "'" + FDatabaseFileName + "'");
        const std::string::size_type slash = targetFileName.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : targetFileName.substr(0, slash + 1);
        CheckOS(os->AvailableSpace(folder, available), "'" + folder + "'");
        if (available < sourceSize)
            CRVRaise(20303);
    }

    // The source: read-only, exclusive and silent, its tables read from their pages.
    TSettingsGuard restore(*this);
    Exclusive = true;
    SilentMode = true;
    ReadOnly = repairMode;
    RepairMode = repairMode;
    Open();
    TCRVDiskDatabaseData& source = Handle().DatabaseData();

    TCRVDatabase target;
    target.DatabaseName = "TempDatabase" + NewGuidText();
    target.SetDatabaseFileName(targetFileName);
    target.Password = source.Encrypted() ? Password : std::string();
    target.CryptoAlgorithm =
        static_cast<TCRVCryptoAlgorithm>(source.PageManager().CryptoHeader().CryptoAlgorithm);
    target.PageSize = source.PageSize();
    target.PageCountInExtent = source.PageCountInExtent();
    target.MaxConnections = source.MaxSessionCount();
    target.FileFactory = FileFactory;
    target.SilentMode = true;
    target.Exclusive = true;
    target.CreateDatabase();
    target.Open();

    bool Continue = true;
    const std::vector<std::string> names = GetTableNames();
    const int n = static_cast<int>(names.size());
    for (int i = 0; i < n && Continue; ++i) {
        const int minProgress = i * 100 / n;
        const int maxProgress = (i + 1) * 100 / n;
        try {
            TCRVTable table(*this, names[static_cast<std::size_t>(i)]);
            table.ReadOnly = true;
            table.OnCopyProgress = [this](TCRVTable&, int percent, bool& goOn) {
                if (OnRepairProgress)
                    OnRepairProgress(*this, percent, goOn);
            };
            table.CopyTable(target, table.TableName, message, maxProgress, minProgress, false, repairMode,
                            Continue);
        } catch (const std::exception& e) {
            if (!repairMode)
                throw;
            message += "Error copying table \"" + names[static_cast<std::size_t>(i)] + "\": " + e.what() +
                       KLineBreak;
        }
    }
    if (!Continue)
        return false;
    Close();
    if (OnRepairProgress) {
        bool ignored = true;
        OnRepairProgress(*this, 100, ignored);
    }
    target.TruncateDatabase();
    target.Close();
    // Everything of the copy on the disk before anyone may rename it over the source.
    CheckOS(os->Open(targetFileName, true, false), "'" + targetFileName + "'");
    const int rc = os->Sync();
    os->Close();
    CheckOS(rc, "'" + targetFileName + "'");
    return repairMode || message.empty();
}

bool TCRVDatabase::RepairDatabase(std::string& message) {
    std::lock_guard lock(FMutex);
    if (FHandle)
        throw EDatabaseError("Cannot perform this operation on an open database");
    const std::string target = FDatabaseFileName + ".tmp";
    const std::unique_ptr<TCRVOSFile> os = FileFactory();
    bool exists = false, readOnlyAttr = false;
    if (os->Stat(target, exists, readOnlyAttr) == 0 && exists)
        CheckOS(os->Remove(target), "'" + target + "'"); // left by a repair that never ended
    bool copied = false;
    try {
        copied = InternalCopyDatabase(target, message, true);
    } catch (...) {
        os->Remove(target);
        throw;
    }
    if (!copied) {
        if (message.empty())
            message = "Unknown error";
        os->Remove(target);
        return false;
    }
    const int rc = os->Rename(target, FDatabaseFileName);
    if (rc != 0) {
        os->Remove(target);
        CheckOS(rc, "'" + target + "' could not replace '" + FDatabaseFileName + "'");
    }
    return true;
}

// --- The program's calls ---

bool CRVDatabaseNeedsRepair(const std::string& fileName, const TCRVPassword& password) {
    TCRVDiskPageManager pm;
    bool readOnly = true, repairNeeded = false, multiUser = false;
    pm.OpenDatabase(fileName, password, readOnly, repairNeeded, false, multiUser);
    pm.CloseDatabase();
    return repairNeeded;
}

TCRVRepairResult CRVRepairDatabaseFile(const std::string& fileName, const TCRVPassword& password,
                                       const TCRVRepairProgress& progress) {
    TCRVDatabase db;
    db.DatabaseName = "Repair";
    db.SetDatabaseFileName(fileName);
    db.Password = password.Password;
    db.CryptoAlgorithm = password.CryptoAlgorithm;
    if (progress)
        db.OnRepairProgress = [&progress](TCRVDatabase&, int percent, bool& Continue) {
            progress(percent, Continue);
        };
    TCRVRepairResult result;
    result.Replaced = db.RepairDatabase(result.Message);
    return result;
}
