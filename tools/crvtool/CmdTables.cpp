// crvtool commands over the tables of a database: create-table, apply, dump, find.
//
// Values travel as JSON: text as strings, numbers, true/false, null; date-times as
// "YYYY-MM-DDTHH:MM:SS.mmm"; memo fields as text; binary BLOB and bytes fields as base64.
// dump and find write that form, apply and find's keys read it back.
#include "CmdTables.h"
#include "CrvToolCommands.h"

#include "CRVBaseEngine/CRVBTreePageIndexAccess.h"
#include "CRVBaseEngine/CRVBlobPage.h"
#include "CRVCompression/CRVCompression.h"
#include "CRVLocalEngine/CRVTableData.h"
#include "CRVMain/CRVTable.h"
#include "CRVTypes/CRVFieldTypes.h"
#include "CRVTypes/CRVRecordLayout.h"
#include "CRVTypes/CRVText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// --- base64 ---

constexpr char KBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs each group of up to three bytes into the top 24 bits of n and writes four digits of 6 bits
// each; a last group of one or two bytes writes '=' for each missing byte. For 5 bytes the reserve
// is (5+2)/3*4 = 8 characters: one full group, then a group of two that ends in one '='.
std::string Base64Encode(const std::vector<std::byte>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = std::to_integer<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= std::to_integer<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= std::to_integer<std::uint32_t>(bytes[i + 2]);
        out += KBase64Digits[(n >> 18) & 63];
        out += KBase64Digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? KBase64Digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? KBase64Digits[n & 63] : '=';
    }
    return out;
}

// Feeds 6 bits per digit into acc and emits a byte each time 8 or more bits are waiting, so 4
// digits give 3 bytes, and 3 digits then '=' give 2 bytes with the 2 leftover bits dropped. '=' is
// only counted; a digit after any '=' is rejected, and at the end more than two '=' or padding on
// text whose length is not a multiple of 4 is rejected. Unpadded text of any length is accepted.
std::vector<std::byte> Base64Decode(const std::string& text, const std::string& what) {
    auto digit = [](char c) -> int {
        // The search covers exactly the 64 digits, so the array's terminating NUL is never taken
        // for a digit.
        const char* p = std::char_traits<char>::find(KBase64Digits, 64, c);
        return p ? static_cast<int>(p - KBase64Digits) : -1;
    };
    std::vector<std::byte> out;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const int d = digit(c);
        if (d < 0 || padding > 0)
            throw std::runtime_error(what + ": not valid base64");
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::byte>((acc >> bits) & 0xFF));
        }
    }
    if (padding > 2 || (text.size() % 4 != 0 && padding > 0))
        throw std::runtime_error(what + ": not valid base64");
    return out;
}

// --- date-times ---

std::string DateTimeText(double value) {
    std::string text = CRVDateTimeToText(value); // "YYYY-MM-DD HH:MM:SS.mmm"
    // Only the first space becomes 'T', which gives the form ParseDateTime reads back.
    if (const auto space = text.find(' '); space != std::string::npos)
        text[space] = 'T';
    return text;
}

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DDTHH:MM:SS.mmm" (a space may stand for the T).
double ParseDateTime(const std::string& text, const std::string& what) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    char sep = 'T';
    int used = 0;
    // The first %n records the end of the date and the second overwrites it with the end of the
    // seconds, so used tells how far the match got; %n does not count in n. A date alone gives n
    // == 3 because %c fails at the end of the text.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d:%2d%n", &y, &mo, &d, &used, &sep, &h, &mi,
                              &s, &used);
    // A bare date must fill the whole text; a full match needs T or a space as separator, and any
    // text after the seconds is judged below. A partial time such as "2024-05-06T07:08" stops with
    // n == 6 and is rejected.
    bool ok = (n == 3 && used == static_cast<int>(text.size())) || (n == 7 && (sep == 'T' || sep == ' '));
    // Text after the seconds must be '.' and exactly three digits: for "2024-05-06T07:08:09.123"
    // used is 19, the second scan reads ms = 123 with more = 4, and 19 + 4 equals the length 23;
    // ".12" gives more = 3 and fails.
    if (ok && n == 7 && used != static_cast<int>(text.size())) {
        int more = 0;
        ok = text[static_cast<std::size_t>(used)] == '.' &&
             std::sscanf(text.c_str() + used, ".%3d%n", &ms, &more) == 1 &&
             used + more == static_cast<int>(text.size()) && more == 4;
    }
    double value = 0;
    // The scans check only the shape; whether the numbers form a valid date-time is left to
    // CRVTryEncodeDateTime, and either failure gives the same message.
    if (!ok || !CRVTryEncodeDateTime(y, mo, d, h, mi, s, ms, value))
        throw std::runtime_error(what + ": '" + text +
                                 "' is not a date-time of the form YYYY-MM-DDTHH:MM:SS.mmm");
    return value;
}

// --- values ---

bool IsBinaryField(const TCRVFieldDef& def) {
    // Decides which string values JsonToFieldValue decodes as base64; FieldToJson instead encodes
    // whatever value holds bytes.
    const TCRVBaseFieldType b = def.BaseFieldType;
    return b == TCRVBaseFieldType::bftBlob || b == TCRVBaseFieldType::bftBytes ||
           b == TCRVBaseFieldType::bftVarBytes;
}

TCRVValue PlainJsonValue(const json& v, const std::string& what) {
    if (v.is_null())
        return std::monostate{};
    if (v.is_boolean())
        return v.get<bool>();
    // Checked before is_number_integer, which is also true for unsigned numbers, so a value such
    // as 9223372036854775808 is rejected rather than converted to an int64 it does not fit.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw std::runtime_error(what + ": " + v.dump() + " is out of the range of a 64-bit integer");
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    // Only floating-point numbers reach this point, and they become double.
    if (v.is_number())
        return v.get<double>();
    if (v.is_string())
        return v.get<std::string>();
    // Arrays, objects and binary JSON values end here.
    throw std::runtime_error(what + ": a value must be a string, number, true, false or null");
}

// A JSON value in the form dump writes, as the field takes it.
TCRVValue JsonToFieldValue(const TCRVFieldDef& def, const json& v) {
    const std::string what = "field '" + def.Name + "'";
    // Strings are the one JSON form whose meaning depends on the field; every other form, and any
    // string not handled below, goes to PlainJsonValue unchanged, so a date-time field given a
    // number receives a double.
    if (v.is_string()) {
        if (IsDateTimeFieldType(def.BaseFieldType))
            return ParseDateTime(v.get<std::string>(), what);
        if (IsBinaryField(def))
            return Base64Decode(v.get<std::string>(), what);
        // A logical field also takes "true" or "false" as text, compared by CRVSameName; any other
        // text falls through and is passed on as a string.
        if (def.BaseFieldType == TCRVBaseFieldType::bftLogical) {
            const std::string t = v.get<std::string>();
            if (CRVSameName(t, "true") || CRVSameName(t, "false"))
                return CRVSameName(t, "true");
        }
    }
    return PlainJsonValue(v, what);
}

json FieldToJson(TCRVField& field) {
    // Null is tested first, so a null date-time or binary field is written as null rather than
    // formatted.
    if (field.IsNull())
        return nullptr;
    const TCRVFieldDef& def = field.Def();
    const TCRVValue value = field.Value();
    // Date-time fields are chosen by type before the value's alternative is looked at, so they
    // come out as text in the form ParseDateTime accepts.
    if (IsDateTimeFieldType(def.BaseFieldType))
        return DateTimeText(field.AsDateTime());
    if (const auto* bytes = std::get_if<std::vector<std::byte>>(&value))
        return Base64Encode(*bytes);
    if (const auto* b = std::get_if<bool>(&value))
        return *b;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    // Wide text is written as UTF-8; an alternative not listed above is written as null.
    if (const auto* w = std::get_if<std::u16string>(&value))
        return CRVUtf16ToUtf8(*w);
    return nullptr;
}

ordered_json RowToJson(TCRVTable& table) {
    // ordered_json keeps the keys in the table's field order instead of sorting them.
    ordered_json row = ordered_json::object();
    for (const auto& f : table.Fields())
        row[f->FieldName()] = FieldToJson(*f);
    return row;
}

std::string DumpLine(const ordered_json& j) {
    // Indent -1 keeps the object on one line, as the one-row-per-line output needs; ensure_ascii
    // false leaves non-ASCII text as UTF-8, and invalid UTF-8 is replaced instead of making dump
    // throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// --- the database ---

// A database component on FILE with the command's password, opened; closed on scope exit.
// With --multi-user the file is shared with other processes under table and record locks (a
// reading command then opens it writable too, so that its reads take their locks).
struct TOpenDatabase {
    TOpenDatabase(const std::string& path, const TArgs& args, bool readOnly)
        : TOpenDatabase(path, args.Get("password", ""), readOnly, args.Has("multi-user")) {}
    TOpenDatabase(const std::string& path, const std::string& password, bool readOnly,
                  bool multiUser = false) {
        // RequireFile runs before any setting is made on Db.
        RequireFile(path);
        Db.DatabaseName = "crvtool";
        Db.SetDatabaseFileName(path);
        Db.Password = password;
        Db.ReadOnly = readOnly && !multiUser;
        Db.MultiUser = multiUser;
        Db.SilentMode = true;
        Db.Open();
    }
    ~TOpenDatabase() {
        // Close errors are swallowed because an exception leaving a destructor, possibly during
        // unwinding from a failed command, would terminate the program.
        try {
            Db.Close();
        } catch (...) {
        }
    }
    TCRVDatabase Db;
};

void OpenTable(TCRVTable& table, const std::string& indexName) {
    // Checked before opening so that a missing table gives a message naming it.
    if (!table.Exists())
        throw std::runtime_error("no table '" + table.TableName + "' in the database");
    // The index is set before Open; dump passes an empty name when no --index is given.
    table.SetIndexName(indexName);
    table.Open();
}

// Assigns the key values to the active index's columns, in column order, and goes to the key.
bool GotoKeyValues(TCRVTable& table, const std::vector<json>& key) {
    // The index is looked up by the name OpenTable set, so this must run after OpenTable.
    const TCRVIndexDef* index = table.TableIndexDefs().GetIndexDefByName(table.IndexName());
    if (!index)
        throw std::runtime_error("no index '" + table.IndexName() + "' on table '" + table.TableName + "'");
    // The key may cover a prefix of the index columns but may not be empty or longer: two columns
    // given three values reports "has 2 column(s); 3 key value(s) given".
    if (key.empty() || key.size() > index->Columns.size())
        throw std::runtime_error("index '" + index->Name + "' has " + std::to_string(index->Columns.size()) +
                                 " column(s); " + std::to_string(key.size()) + " key value(s) given");
    // SetKey is called before the values are assigned and GotoKey after them; its result tells the
    // caller whether a row was found.
    table.SetKey();
    for (std::size_t i = 0; i < key.size(); ++i) {
        TCRVField& field = table.FieldByName(index->Columns[i].FieldName);
        // Each value is converted by its column's field definition, so a date-time column takes
        // the dump text and a binary column takes base64.
        field.SetValue(JsonToFieldValue(field.Def(), key[i]));
    }
    return table.GotoKey();
}

// --- the schema form ---

TCRVAdvancedFieldType TypeFromName(const std::string& name) {
    // Linear search of the type table; the first row whose TypeName matches by CRVSameName wins.
    for (const TCRVTypeTableRow& row : CRVTypeTable())
        if (CRVSameName(row.TypeName, name))
            return row.AdvancedType;
    throw std::runtime_error("unknown field type '" + name + "'");
}

TCRVValue OptionalValue(const json& field, const char* key) {
    // An absent key and an explicit null both give monostate, so a schema cannot tell them apart.
    return field.contains(key) ? PlainJsonValue(field[key], std::string("field key '") + key + "'")
                               : TCRVValue{std::monostate{}};
}

TCRVFieldDeclaration FieldFromJson(const json& f) {
    TCRVFieldDeclaration d;
    // name and type are required, since at throws when either is missing, while every other key
    // falls back to a default.
    d.Name = f.at("name").get<std::string>();
    d.Type = TypeFromName(f.at("type").get<std::string>());
    d.Size = f.value("size", 0);
    d.Required = f.value("required", false);
    d.DefaultValue = OptionalValue(f, "default");
    d.MinValue = OptionalValue(f, "min");
    d.MaxValue = OptionalValue(f, "max");
    if (f.contains("blob")) {
        const json& b = f["blob"];
        // Without a compression key the algorithm is NONE; mode and blockSize default to 0.
        const std::string alg = b.value("compression", "NONE");
        const auto found = CRVCompressionAlgorithmFromName(alg);
        if (!found)
            throw std::runtime_error("field '" + d.Name + "': unknown compression '" + alg + "'");
        d.BLOBCompressionAlgorithm = static_cast<std::uint8_t>(*found);
        d.BLOBCompressionMode = static_cast<std::uint8_t>(b.value("mode", 0));
        d.BLOBBlockSize = b.value("blockSize", 0);
    }
    if (f.contains("autoinc")) {
        const json& a = f["autoinc"];
        // Each autoinc key missing from the object keeps the declaration's own default.
        d.AutoincIncrement = a.value("increment", d.AutoincIncrement);
        d.AutoincInitialValue = a.value("initial", d.AutoincInitialValue);
        d.AutoincMinValue = a.value("min", d.AutoincMinValue);
        const std::int64_t max = a.value("max", std::int64_t{0});
        // 0 stands for "no upper limit", as in the declaration's default.
        d.AutoincMaxValue = max == 0 ? std::numeric_limits<std::int64_t>::max() : max;
        d.AutoincCycled = a.value("cycled", false);
    }
    return d;
}

TCRVIndexDeclaration IndexFromJson(const json& i) {
    TCRVIndexDeclaration d;
    d.Name = i.at("name").get<std::string>();
    // columns is required and each entry needs a field; the flags default to false and
    // maxIndexedSize to 0.
    for (const json& c : i.at("columns")) {
        TCRVIndexColumn col;
        col.FieldName = c.at("field").get<std::string>();
        col.Descending = c.value("descending", false);
        col.CaseInsensitive = c.value("caseInsensitive", false);
        col.MaxIndexedSize = c.value("maxIndexedSize", 0);
        d.Columns.push_back(col);
    }
    d.Unique = i.value("unique", false);
    d.Primary = i.value("primary", false);
    return d;
}

void CreateOneTable(TCRVDatabase& db, const json& t) {
    // name and fields are required; indexes may be left out.
    TCRVTable table(db, t.at("name").get<std::string>());
    for (const json& f : t.at("fields"))
        table.FieldDefs.push_back(FieldFromJson(f));
    if (t.contains("indexes"))
        for (const json& i : t["indexes"])
            table.IndexDefs.push_back(IndexFromJson(i));
    // All field and index declarations are collected before CreateTable is called once.
    table.CreateTable();
}

json ReadJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read '" + path + "'");
    try {
        // The whole file is one JSON document; a parse error is rethrown with the path in front.
        return json::parse(in);
    } catch (const json::exception& e) {
        throw std::runtime_error("'" + path + "': " + e.what());
    }
}

// --- apply ---

void ApplyValues(TCRVTable& table, const json& values) {
    // Fields are assigned in the object's key order, and a name the table lacks stops the
    // operation before Post.
    if (!values.is_object())
        throw std::runtime_error("\"values\" must be an object");
    for (const auto& [name, v] : values.items()) {
        TCRVField* field = table.FindField(name);
        if (!field)
            throw std::runtime_error("no field '" + name + "' in table '" + table.TableName + "'");
        field->SetValue(JsonToFieldValue(field->Def(), v));
    }
}

std::vector<json> KeyArray(const json& op) {
    // at throws when key is missing, which is how update and delete demand one.
    const json& key = op.at("key");
    if (!key.is_array())
        throw std::runtime_error("\"key\" must be an array");
    return std::vector<json>(key.begin(), key.end());
}

void ApplyOne(TCRVDatabase& db, const json& op) {
    const std::string kind = op.at("op").get<std::string>();
    TCRVTable table(db, op.at("table").get<std::string>());
    // empty needs no opened table, only that the table exists.
    if (kind == "empty") {
        if (!table.Exists())
            throw std::runtime_error("no table '" + table.TableName + "' in the database");
        table.EmptyTable();
        return;
    }
    if (kind == "insert") {
        // insert opens on no index, appends, assigns the given values (none when values is absent)
        // and posts.
        OpenTable(table, "");
        table.Append();
        ApplyValues(table, op.value("values", json::object()));
        table.Post();
        return;
    }
    // An unknown op is rejected before any table is opened; update and delete both need index and
    // key and must find the row first.
    if (kind != "update" && kind != "delete")
        throw std::runtime_error("unknown op '" + kind + "' (insert, update, delete or empty)");
    OpenTable(table, op.at("index").get<std::string>());
    if (!GotoKeyValues(table, KeyArray(op)))
        throw std::runtime_error("no row with that key");
    if (kind == "delete") {
        table.Delete();
        return;
    }
    // Edit comes before the assignments and Post after them, as Append and Post do for insert.
    table.Edit();
    ApplyValues(table, op.value("values", json::object()));
    table.Post();
}

} // namespace

int CmdCreateTable(TArgs& args) {
    args.Accept({"password", "schema"}, {"multi-user"});
    // The database is opened writable before the schema file is read.
    TOpenDatabase db(args.Positional(1)[0], args, false);
    const json schema = ReadJsonFile(args.Get("schema"));
    // An array creates one table per element in order; any other document is taken as a single
    // table object.
    if (schema.is_array()) {
        for (const json& t : schema)
            CreateOneTable(db.Db, t);
    } else {
        CreateOneTable(db.Db, schema);
    }
    return KExitOk;
}

int CmdApply(TArgs& args) {
    args.Accept({"password"}, {"multi-user"});
    const auto& pos = args.Positional(2);
    // The operations file is opened before the database, so an unreadable path fails without
    // opening FILE.
    std::ifstream in(pos[1], std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read '" + pos[1] + "'");
    TOpenDatabase db(pos[0], args, false);
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        // Strips the CR of a CRLF line end so that json::parse sees only the JSON text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines are skipped but still counted, so the reported line numbers match the file.
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        try {
            ApplyOne(db.Db, json::parse(line));
        } catch (const std::exception& e) {
            // A failure is rethrown with its line number and ends the command there; ApplyOne has
            // already carried out the operations of earlier lines.
            throw std::runtime_error("line " + std::to_string(lineNo) + ": " + e.what());
        }
    }
    return KExitOk;
}

int CmdDump(TArgs& args) {
    args.Accept({"password", "index"}, {"multi-user"});
    const auto& pos = args.Positional(2);
    TOpenDatabase db(pos[0], args, true);
    TCRVTable table(db.Db, pos[1]);
    // The table is opened read-only even when --multi-user has made the database writable.
    table.ReadOnly = true;
    // Without --index the name is empty, so rows come in physical order.
    OpenTable(table, args.Get("index", ""));
    for (table.First(); !table.Eof(); table.Next())
        std::printf("%s\n", DumpLine(RowToJson(table)).c_str());
    return KExitOk;
}

int CmdFind(TArgs& args) {
    args.Accept({"password", "index", "key"}, {"multi-user"});
    const auto& pos = args.Positional(2);
    TOpenDatabase db(pos[0], args, true);
    TCRVTable table(db.Db, pos[1]);
    table.ReadOnly = true;
    // --index is given no default here, unlike in dump.
    OpenTable(table, args.Get("index"));
    std::vector<json> key;
    // Each --key becomes a JSON string, so date-time, binary and logical columns read it in their
    // text forms and any other column receives it as a string value.
    for (const std::string& k : args.GetAll("key"))
        key.emplace_back(k);
    if (!GotoKeyValues(table, key))
        return KExitNotFound;
    // Only the row the search lands on is printed, not later rows with the same key.
    std::printf("%s\n", DumpLine(RowToJson(table)).c_str());
    return KExitOk;
}

namespace {

ordered_json FieldsJson(TCRVTable& table) {
    ordered_json out = ordered_json::array();
    // Each field gives only its name, type name and size, fewer keys than a create-table schema
    // takes.
    for (const TCRVFieldDef& f : table.TableFieldDefs()) {
        ordered_json e;
        e["name"] = f.Name;
        e["type"] = std::string(AftToStr(f.AdvancedFieldType));
        e["size"] = f.FieldSize;
        out.push_back(e);
    }
    return out;
}

ordered_json IndexesJson(TCRVTable& table) {
    ordered_json out = ordered_json::array();
    for (const TCRVIndexDef& i : table.TableIndexDefs()) {
        ordered_json e;
        e["name"] = i.Name;
        ordered_json cols = ordered_json::array();
        // Columns are listed by field name only; the descending, case and size settings are not
        // written.
        for (const TCRVIndexColumn& c : i.Columns)
            cols.push_back(c.FieldName);
        e["columns"] = cols;
        e["unique"] = i.Unique;
        e["primary"] = i.Primary;
        e["rootPageNo"] = i.RootPageNo;
        out.push_back(e);
    }
    return out;
}

} // namespace

ordered_json TableDetails(const std::string& path, const std::string& password) {
    // This four-argument constructor leaves multiUser false, so the file is opened read-only and
    // not shared.
    TOpenDatabase db(path, password, true);
    ordered_json out = ordered_json::array();
    for (const std::string& name : db.Db.GetTableNames()) {
        ordered_json e;
        e["name"] = name;
        // Each table is opened inside its own try, so one failure adds an error key to that entry
        // and the loop goes on.
        try {
            TCRVTable table(db.Db, name);
            table.ReadOnly = true;
            table.Open();
            e["fields"] = FieldsJson(table);
            e["indexes"] = IndexesJson(table);
            e["rowCount"] = table.RecordCount();
        } catch (const std::exception& ex) {
            // A table that cannot be opened is shown with the reason; the others still are.
            e["error"] = ex.what();
        }
        out.push_back(e);
    }
    return out;
}
