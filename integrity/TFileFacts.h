// The facts of a file, one row each: what the files table stores, what a verification compares
// and what the report shows. The snapshot stores a record through this table, the verification
// compares two records through it and the report names and writes the facts that differ through
// it, so the three always agree.
//
// Adding a fact: a member of TFileRecord, the code in scan/ that reads it from the file system
// (and recordof() below), one row in fileFacts(), and the field in integrity/schema/ with a new
// schema version. A unit test holds the schema file against the table.
#pragma once

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

class TCRVField;
struct tfinfo;

// One file's stored facts, keyed by the name hash.
struct TFileRecord {
    QString fnhash;
    double filedt = 0; // last-write time, as the database's date-time fields hold it
    qint64 filesize = 0;
    bool filesigned = false;
    QString hash; // SHA-256 of the contents
};

// The field types the files table uses.
enum class TFactType { DateTime, LargeInt, Boolean, String };

struct TFileFact {
    const char* field; // the files table's field
    TFactType type;
    int size;          // the field's length for a String, else 0
    const char* label; // the fact's name on the report's files page
    // Whether the fact is the same in both records.
    bool (*same)(const TFileRecord& was, const TFileRecord& now);
    // The value as the report writes it; null: the report names the fact without values.
    QString (*text)(const TFileRecord& record);
    // What follows the new value on the report (the size's difference); null: nothing.
    QByteArray (*note)(const TFileRecord& was, const TFileRecord& now);
    void (*store)(TCRVField& field, const TFileRecord& record);
    void (*load)(const TCRVField& field, TFileRecord& record);
};

// The key of the files table: the name hash, 32 upper-case hexadecimal digits.
inline constexpr const char* kFileKeyField = "fnhash";
inline constexpr int kFileKeySize = 32;

// The facts, in the order the report lists them.
std::span<const TFileFact> fileFacts();

// The facts the scan read, as the files table keeps them.
TFileRecord recordof(const tfinfo& facts);

// The facts whose values differ between the two records, in the table's order.
std::vector<const TFileFact*> differingfacts(const TFileRecord& was, const TFileRecord& now);
