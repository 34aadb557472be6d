/*
 * Holds the single table of file facts and the helpers built on it. Each row ties a field name,
 * type and size to functions that compare, print, store and load one member of TFileRecord, and
 * differingfacts works through that table.
 */
#include "integrity/TFileFacts.h"

#include "integrity/TIntegrityDatabase.h"
#include "integrity/TStoredTimes.h"
#include "log/TEventLog.h"
#include "scan/FileFacts.h"

#include <QLocale>

#include <array>

namespace {

QString datetext(double value) {
    return TEventLog::stamp(fromDbTime(value), QLocale::system());
}

QString signedtext(bool s) {
    return s ? QStringLiteral("signed") : QStringLiteral("not signed");
}

QByteArray sizenote(const TFileRecord& was, const TFileRecord& now) {
    const qint64 d = now.filesize - was.filesize;
    // QByteArray::number keeps the minus sign, so only a non-negative difference needs a "+": 100
    // to 101 bytes gives " (+1 bytes)", 100 to 90 gives " (-10 bytes)", and no change gives " (+0
    // bytes)".
    return d >= 0 ? " (+" + QByteArray::number(d) + " bytes)" : " (" + QByteArray::number(d) + " bytes)";
}

// Row order is both the order of the files table's fields after the key and the report's order;
// the schema test checks names, types and sizes against it. The hash has no text, so the report
// only names it.
const std::array<TFileFact, 4> kFacts{{
    {"filedt", TFactType::DateTime, 0, "Creation date",
     [](const TFileRecord& a, const TFileRecord& b) { return a.filedt == b.filedt; },
     [](const TFileRecord& r) { return datetext(r.filedt); }, nullptr,
     [](TCRVField& f, const TFileRecord& r) { f.SetAsDateTime(r.filedt); },
     [](const TCRVField& f, TFileRecord& r) { r.filedt = f.AsDateTime(); }},
    {"filesize", TFactType::LargeInt, 0, "File size",
     [](const TFileRecord& a, const TFileRecord& b) { return a.filesize == b.filesize; },
     [](const TFileRecord& r) { return QString::number(r.filesize); }, sizenote,
     [](TCRVField& f, const TFileRecord& r) { f.SetAsLargeInt(r.filesize); },
     [](const TCRVField& f, TFileRecord& r) { r.filesize = f.AsLargeInt(); }},
    {"filesigned", TFactType::Boolean, 0, "Digital signature",
     [](const TFileRecord& a, const TFileRecord& b) { return a.filesigned == b.filesigned; },
     [](const TFileRecord& r) { return signedtext(r.filesigned); }, nullptr,
     [](TCRVField& f, const TFileRecord& r) { f.SetAsBoolean(r.filesigned); },
     [](const TCRVField& f, TFileRecord& r) { r.filesigned = f.AsBoolean(); }},
    {"hash", TFactType::String, 64, "File contents",
     [](const TFileRecord& a, const TFileRecord& b) { return a.hash == b.hash; }, nullptr, nullptr,
     [](TCRVField& f, const TFileRecord& r) { f.SetAsString(r.hash.toStdString()); },
     [](const TCRVField& f, TFileRecord& r) { r.hash = QString::fromStdString(f.AsString()); }},
}};

} // namespace

std::span<const TFileFact> fileFacts() {
    return kFacts;
}

TFileRecord recordof(const tfinfo& f) {
    return {QString::fromStdString(f.fnhash), storedfiletime(f.fileage), f.filesize, f.signed_,
            QString::fromStdString(f.hash)};
}

std::vector<const TFileFact*> differingfacts(const TFileRecord& was, const TFileRecord& now) {
    std::vector<const TFileFact*> differs;
    // The returned pointers point into the static table, so they stay valid after the call.
    for (const TFileFact& fact : kFacts) {
        if (!fact.same(was, now))
            differs.push_back(&fact);
    }
    return differs;
}
