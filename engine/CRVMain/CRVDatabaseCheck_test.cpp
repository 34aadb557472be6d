// The whole-file check finds a row whose small BLOB its page no longer holds (the state a
// write-back cut off between the BLOB page and the record page leaves), and reading that row's
// value is the engine's error, never an empty value.
#include "CRVMain/CRVDatabaseCheck.h"

#include "CRVBaseEngine/CRVBlobPage.h"
#include "CRVDiskEngine/CRVDiskPageManager.h"
#include "CRVExcept/CRVExceptTestUtil.h"
#include "CRVMain/CRVTableTestUtil.h"
#include "CRVPage/CRVPageTypes.h"

#include <cstring>

namespace {

class DatabaseCheck : public CRVDatabaseFixture {};

// Gives the first value of the first small-BLOB page an id no row refers to.
void RenumberFirstSmallBlob(const std::string& path) {
    TCRVDiskPageManager pm;
    bool readOnly = false, repairNeeded = false, multiUser = false;
    pm.OpenDatabase(path, {}, readOnly, repairNeeded, true, multiUser);
    bool changed = false;
    for (TCRVPageNo p = 1; p < pm.GetPageCount() && !changed; ++p) {
        try {
            TCRVPinnedPage page = pm.GetPage(0, p, true, KCRVAnyPageType);
            if (page->GetPageHeader()->PageType != ptTableBlob)
                continue;
            const std::uint16_t unused = 999;
            std::memcpy(page->GetPageData() + KCRVBlobCountSize, &unused, sizeof unused);
            page->SetIsDirty(true);
            changed = true;
        } catch (const ECRVException&) {
            // a map page
        }
    }
    ASSERT_TRUE(changed);
    pm.ApplyChanges(0);
    pm.CloseDatabase();
}

TEST_F(DatabaseCheck, ARowWhoseSmallBlobIsGoneIsReportedAndReadsAsAnError) {
    {
        TCRVTable t(Database);
        CreateFiles(t);
        for (int i = 0; i < 5; ++i) {
            t.Append();
            t.FieldByName("fnhash").SetAsString("h" + std::to_string(i));
            t.FieldByName("body").SetAsString(std::string(100 + i, static_cast<char>('a' + i)));
            t.Post();
        }
        t.Close();
    }
    Database.Close();
    ASSERT_EQ(CRVCheckDatabase(FPath, {}), std::vector<std::string>{});
    RenumberFirstSmallBlob(FPath);

    const std::vector<std::string> problems = CRVCheckDatabase(FPath, {});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("table 'files': row #"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("field 'body' refers to BLOB"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("which the page does not hold"), std::string::npos) << problems[0];

    TCRVTable t(Database, "files");
    t.Open();
    int unreadable = 0, good = 0;
    for (t.First(); !t.Eof(); t.Next()) {
        try {
            const std::string body = t.FieldByName("body").AsString();
            good += body.size() >= 100;
        } catch (const ECRVException& e) {
            EXPECT_EQ(e.NativeErrorCode(), 20171);
            ++unreadable;
        }
    }
    EXPECT_EQ(unreadable, 1);
    EXPECT_EQ(good, 4);
}

} // namespace
