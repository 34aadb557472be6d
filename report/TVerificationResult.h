// What a verification found, as its stages return it and the report renders it: per file the
// facts that differ (was and now), the new files, the count of missing files, the registry's
// changes hive by hive, and the counts.
#pragma once

#include "integrity/TFileFacts.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// A file the verification reports: new (no record), or recorded with facts that differ.
struct TFileChange {
    QString path;                   // as a person reads it
    std::optional<TFileRecord> was; // none: a new file
    TFileRecord now;
    std::vector<const TFileFact*> differs; // the facts that differ, in the table's order
};

struct TFilesResult {
    std::vector<TFileChange> changes; // in the walk's order
    // Recorded files that the walk no longer found; counted only when the walk was not stopped.
    qint64 missing = 0;
    // Entries the walk wanted but could not list or open (each logged with its reason).
    qint64 unreadable = 0;

    quint32 changed() const { return static_cast<quint32>(changes.size()); }
    quint32 newfiles() const {
        quint32 n = 0;
        for (const TFileChange& c : changes)
            n += c.was ? 0 : 1;
        return n;
    }
};

// A value of a key that changed.
struct TValueChange {
    enum class TKind { New, DataChanged, Removed };
    TKind kind = TKind::New;
    QString name;                // empty: the default value
    QStringList unchangedBefore; // the names of the unchanged values listed just before it
    QString was;                 // DataChanged: the stored data
    QString now;                 // DataChanged: the data found
};

// A key that is new, follows removed keys, or has changed values.
struct TKeyChange {
    QString path;
    bool isNew = false;
    std::int64_t removedBefore = 0; // keys removed just before this one
    std::vector<TValueChange> values;
};

struct THiveResult {
    QString hive;
    std::vector<TKeyChange> keys; // in the listing's order
    // After the whole listing: the stored keys after the last one found again, and the names of
    // the stored values no listed key took (in the order they were recorded).
    std::int64_t removedAtEnd = 0;
    QStringList removedKeyValues;

    bool unchanged() const { return keys.empty() && removedAtEnd == 0 && removedKeyValues.isEmpty(); }
};

struct TRegistryResult {
    std::vector<THiveResult> hives; // the hives compared, in the settings' order
    quint32 changes = 0;            // each new key, removed key and changed or removed value counts one
};

struct TVerificationResult {
    TFilesResult files;
    TRegistryResult registry;
};
