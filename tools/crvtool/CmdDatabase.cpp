// crvtool commands over a database file: create, info, check, repair.
#include "CmdTables.h"
#include "CrvToolCommands.h"

#include "CRVDiskEngine/CRVDiskDatabaseData.h"
#include "CRVMain/CRVDatabaseCheck.h"
#include "CRVMain/CRVRepair.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

namespace {

// The password comes from --password, or is empty when it is absent; the crypto algorithm is set
// only when --cipher is given, otherwise it keeps TCRVPassword's default.
TCRVPassword PasswordOption(const TArgs& args) {
    TCRVPassword pw;
    pw.Password = args.Get("password", "");
    if (args.Has("cipher"))
        pw.CryptoAlgorithm = CipherOption(args);
    return pw;
}

// The database opened read-only for one session, closed again on scope exit.
struct TReadOnlyDatabase {
    // ConnectSession fills both Session and RepairNeeded. If it throws, the destructor of this
    // struct does not run, so DisconnectSession is never called for a session that never
    // connected.
    TReadOnlyDatabase(const std::string& path, const TCRVPassword& password) : Data(path, Options(password)) {
        Data.ConnectSession(Session, RepairNeeded);
    }
    ~TReadOnlyDatabase() {
        // Exceptions are swallowed because a destructor that throws while an exception is already
        // unwinding the stack would terminate the program.
        try {
            Data.DisconnectSession(Session);
        } catch (...) {
        }
    }
    // Static so the member initializer of Data can call it before any member exists.
    static TCRVDatabaseOptions Options(const TCRVPassword& password) {
        TCRVDatabaseOptions o;
        o.Password = password;
        o.ReadOnly = true;
        return o;
    }
    TCRVDiskDatabaseData Data;
    TCRVDiskSession Session;
    bool RepairNeeded = false;
};

} // namespace

int CmdCreate(TArgs& args) {
    // "force" is given in the second list and is only ever tested with Has, never read for a
    // value.
    args.Accept({"password", "cipher", "page-size", "extent-pages", "max-connections"}, {"force"});
    const std::string path = args.Positional(1)[0];
    TCRVDatabaseOptions options;
    options.Password = PasswordOption(args);
    // Bounded to 512 through 65535 with 4096 when absent, so the cast to 16 bits cannot truncate;
    // the other two options follow the same pattern with their own bounds.
    options.PageSize = static_cast<std::uint16_t>(RangedOption(args, "page-size", 512, 65535, 4096));
    options.PageCountInExtent = static_cast<std::uint16_t>(RangedOption(args, "extent-pages", 1, 4096, 8));
    options.MaxSessionCount = static_cast<std::int32_t>(RangedOption(args, "max-connections", 1, 100000, 2));
    std::error_code ec;
    // The error_code form keeps exists from throwing; if the check fails, it counts as not
    // existing and creation goes ahead.
    if (std::filesystem::exists(path, ec) && !args.Has("force"))
        throw std::runtime_error("'" + path + "' already exists (--force replaces it)");
    TCRVDiskDatabaseData(path, options).CreateDatabase();
    return KExitOk;
}

namespace {

// The header, geometry and table list, read through a read-only view of the file.
nlohmann::ordered_json FileInfo(const std::string& path, const TCRVPassword& password) {
    TReadOnlyDatabase db(path, password);
    TCRVDiskPageManager& pm = db.Data.PageManager();
    const TCRVDBHeader& h = pm.DBHeader();
    nlohmann::ordered_json out;
    out["headerOffset"] = pm.OffsetToDBHeader();
    // The signature is a fixed-size array with no terminator, so its length is passed explicitly.
    out["signature"] = std::string(h.Signature, sizeof h.Signature);
    out["version"] = h.GetVersion();
    // Unary plus promotes byte-sized fields to int, so they are written as JSON numbers rather
    // than characters.
    out["pageSize"] = +h.PageSize;
    out["pageCountInExtent"] = +h.PageCountInExtent;
    out["totalPageCount"] = +h.TotalPageCount;
    out["lastUsedPageNo"] = +h.LastUsedPageNo;
    out["state"] = +h.State;
    out["writeChangesState"] = +h.WriteChangesState;
    out["encrypted"] = pm.Encrypted();
    const std::uint8_t alg = pm.CryptoHeader().CryptoAlgorithm;
    // The bounds check keeps an unknown algorithm byte from indexing past the name table; such a
    // byte, or an unencrypted file, gives null.
    if (pm.Encrypted() && alg < CryptoAlgorithmNames.size())
        out["cryptoAlgorithm"] = std::string(CryptoAlgorithmNames[alg]);
    else
        out["cryptoAlgorithm"] = nullptr;
    out["lastObjectId"] = pm.ReadLastObjectID();
    out["repairNeeded"] = db.RepairNeeded;
    out["maxSessionCount"] = db.Data.MaxSessionCount();
    out["fileSize"] = pm.FileSize();
    nlohmann::ordered_json tables = nlohmann::json::array();
    for (const TCRVTableListEntry& t : db.Data.TableEntries()) {
        nlohmann::ordered_json e;
        e["name"] = t.TableName;
        e["id"] = t.TableID;
        e["metadataFilePageNo"] = t.MetaDataFilePageNo;
        e["mostUpdatedFilePageNo"] = t.MostUpdatedFilePageNo;
        e["locksFilePageNo"] = t.LocksFilePageNo;
        tables.push_back(e);
    }
    out["tables"] = tables;
    return out;
}

} // namespace

int CmdInfo(TArgs& args) {
    args.Accept({"password", "cipher"});
    const std::string path = args.Positional(1)[0];
    RequireFile(path);
    nlohmann::ordered_json out = FileInfo(path, PasswordOption(args));
    // The table details come through a database component, once the read-only view is closed.
    nlohmann::ordered_json details = nlohmann::ordered_json::array();
    try {
        // Only the raw password string is passed here; the --cipher choice does not reach this
        // call.
        details = TableDetails(path, args.Get("password", ""));
    } catch (const std::exception& e) {
        // The file reads at the page layer but the database component cannot open it: the
        // header and table list are still shown, with the reason.
        out["tablesError"] = e.what();
    }
    // Rows are paired by position, stopping at the shorter list, so both lists must be in the same
    // table order. When TableDetails failed, details is empty and nothing is merged. The name from
    // the table list is kept.
    for (std::size_t i = 0; i < out["tables"].size() && i < details.size(); ++i)
        for (const auto& [key, value] : details[i].items())
            if (key != "name")
                out["tables"][i][key] = value;
    // With replace, bytes that are not valid UTF-8, such as in the signature, are substituted
    // instead of making dump throw.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return KExitOk;
}

int CmdCheck(TArgs& args) {
    args.Accept({"password", "cipher"});
    const std::string path = args.Positional(1)[0];
    RequireFile(path);
    // An empty list means the check found nothing; any entries are printed one per line and give
    // the error exit.
    const std::vector<std::string> problems = CRVCheckDatabase(path, PasswordOption(args));
    if (problems.empty()) {
        std::printf("OK\n");
        return KExitOk;
    }
    for (const std::string& p : problems)
        std::printf("%s\n", p.c_str());
    return KExitError;
}

int CmdRepair(TArgs& args) {
    args.Accept({"password", "cipher"});
    const std::string path = args.Positional(1)[0];
    RequireFile(path);
    const TCRVRepairResult result = CRVRepairDatabaseFile(path, PasswordOption(args));
    if (!result.Message.empty()) {
        std::string text = result.Message;
        // Carriage returns are removed so the output has plain line endings, and a final newline
        // is added when the message lacks one.
        std::erase(text, '\r');
        std::fputs(text.c_str(), stdout);
        if (text.back() != '\n')
            std::fputs("\n", stdout);
    }
    // A failed replacement is an error even when a message was printed.
    if (!result.Replaced)
        return KExitError;
    std::printf("Repaired\n");
    return KExitOk;
}
