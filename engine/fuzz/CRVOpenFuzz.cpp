// Fuzz target: the input is a database file. It is opened (with the corpus password, so that
// enciphered inputs reach their pages), every row of every table is read in physical order and in
// every index's order with every value, the file is checked, and then repaired. Engine errors
// are the expected answer to a damaged file; a crash, a sanitizer report or a leak is a finding.
#include "CRVMain/CRVDatabaseCheck.h"
#include "CRVMain/CRVRepair.h"
#include "CRVMain/CRVTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* KPassword = "fuzz";

// One file per fuzzing process, in its own folder (removed when the process ends).
class TFuzzFile {
public:
    TFuzzFile() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "crvfuzz-XXXXXX").string();
        FDir = ::mkdtemp(tmpl.data());
        FPath = FDir + "/input.crv";
    }
    ~TFuzzFile() {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        std::error_code ec;
        std::filesystem::remove(FPath + ".tmp", ec);
        std::ofstream out(FPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return FPath;
    }

private:
    std::string FDir;
    std::string FPath;
};

void ReadEverything(TCRVDatabase& db) {
    for (const std::string& name : db.GetTableNames()) {
        try {
            TCRVTable table(db, name);
            table.ReadOnly = true;
            table.Open();
            std::vector<std::string> indexes{""};
            for (const TCRVIndexDef& index : table.TableIndexDefs())
                indexes.push_back(index.Name);
            for (const std::string& index : indexes) {
                table.SetIndexName(index);
                int rows = 0;
                for (table.First(); !table.Eof() && rows < 10000; table.Next(), ++rows)
                    for (const auto& field : table.Fields())
                        (void)field->Value();
            }
        } catch (const std::exception&) {
            // A table that cannot be read gives an engine error; the others are still read.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TFuzzFile file;
    const std::string& path = file.Write(data, size);
    try {
        TCRVDatabase db;
        db.SetDatabaseFileName(path);
        db.Password = KPassword;
        db.ReadOnly = true;
        db.SilentMode = true;
        db.Open();
        ReadEverything(db);
    } catch (const std::exception&) {
    }
    try {
        (void)CRVCheckDatabase(path, {KPassword});
    } catch (const std::exception&) {
    }
    try {
        if (CRVRepairDatabaseFile(path, {KPassword}).Replaced) {
            TCRVDatabase db;
            db.SetDatabaseFileName(path);
            db.Password = KPassword;
            db.SilentMode = true;
            db.Open();
            ReadEverything(db);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
