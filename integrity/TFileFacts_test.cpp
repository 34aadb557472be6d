/*
 * Checks the fact table against the schema file named by TESSORA_SCHEMA_FILE. It also checks that
 * each fact's comparison reacts only to its own member, and that recordof carries the scanned
 * values over, time conversion included.
 */
#include "integrity/TFileFacts.h"

#include "integrity/TIntegrityDatabase.h"
#include "scan/FileFacts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QJsonArray filesFields() {
    // The open is only an EXPECT, so an unreadable file goes on with an empty read and ends in an
    // empty field list.
    QFile file(QStringLiteral(TESSORA_SCHEMA_FILE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QJsonValue table : QJsonDocument::fromJson(file.readAll()).array()) {
        if (table[QStringLiteral("name")].toString() == QStringLiteral("files"))
            return table[QStringLiteral("fields")].toArray();
    }
    // No files table gives an empty array, which then fails the size assertion of the schema test.
    return {};
}

const char* typeName(TFactType type) {
    switch (type) {
    case TFactType::DateTime:
        return "DATETIME";
    case TFactType::LargeInt:
        return "LARGEINT";
    case TFactType::Boolean:
        return "BOOLEAN";
    case TFactType::String:
        return "STRING";
    }
    return "";
}

} // namespace

// The files table of the schema is the key followed by one field per fact, same names, types and
// lengths, in the table's order.
TEST(FileFacts, SchemaFileMatchesTheTable) {
    const QJsonArray fields = filesFields();
    const auto facts = fileFacts();
    // One more field than facts, because the schema lists the key first; the loop then pairs field
    // i + 1 with fact i.
    ASSERT_EQ(static_cast<std::size_t>(fields.size()), facts.size() + 1);
    EXPECT_EQ(fields[0][QStringLiteral("name")].toString(), QString::fromLatin1(kFileKeyField));
    EXPECT_EQ(fields[0][QStringLiteral("type")].toString(), QStringLiteral("STRING"));
    EXPECT_EQ(fields[0][QStringLiteral("size")].toInt(), kFileKeySize);
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const QJsonValue field = fields[static_cast<qsizetype>(i + 1)];
        SCOPED_TRACE(facts[i].field);
        EXPECT_EQ(field[QStringLiteral("name")].toString(), QString::fromLatin1(facts[i].field));
        EXPECT_EQ(field[QStringLiteral("type")].toString(), QString::fromLatin1(typeName(facts[i].type)));
        EXPECT_EQ(field[QStringLiteral("size")].toInt(), facts[i].size);
    }
}

// Each fact's comparison sees a change of its own value and of no other.
TEST(FileFacts, EachFactComparesItsOwnValue) {
    const TFileRecord base{"H", 46000.5, 100, false, QString(64, 'A')};
    // changed[i] alters exactly the member of fact i, so the pairing depends on the table keeping
    // the order date, size, signature, hash.
    std::vector<TFileRecord> changed(4, base);
    changed[0].filedt = 46001.5;
    changed[1].filesize = 101;
    changed[2].filesigned = true;
    changed[3].hash = QString(64, 'B');
    const auto facts = fileFacts();
    ASSERT_EQ(facts.size(), changed.size());
    for (std::size_t row = 0; row < changed.size(); ++row) {
        for (std::size_t f = 0; f < facts.size(); ++f)
            EXPECT_EQ(facts[f].same(base, changed[row]), f != row) << facts[f].field << " in row " << row;
    }
}

TEST(FileFacts, RecordOfTheScannedFacts) {
    tfinfo f;
    f.fnhash = "0123456789ABCDEF0123456789ABCDEF";
    // 43200000 ms is half of 86400000, so day 46000 plus half a day must come out as 46000.5.
    f.fileage = {46000, 43200000};
    // A size beyond 32 bits checks that the 64-bit value is carried over intact.
    f.filesize = 5'000'000'000LL;
    f.signed_ = true;
    f.hash = std::string(64, 'C');
    const TFileRecord r = recordof(f);
    EXPECT_EQ(r.fnhash, QString::fromStdString(f.fnhash));
    EXPECT_DOUBLE_EQ(r.filedt, 46000.5);
    EXPECT_EQ(r.filesize, f.filesize);
    EXPECT_TRUE(r.filesigned);
    EXPECT_EQ(r.hash, QString(64, 'C'));
}
