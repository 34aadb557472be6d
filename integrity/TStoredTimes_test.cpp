#include "integrity/TStoredTimes.h"

#include "CRVTypes/CRVDateTime.h"

#include <gtest/gtest.h>

// The stored value decodes to the very days and milliseconds it was built from, so a time read
// back from the database compares equal to one just read from the file.
TEST(StoredFileTime, ReadsBackAsTheDaysAndMillisecondsItWasBuiltFrom) {
    const TFileTime cases[] = {
        {0, 0},              // 1899-12-30 00:00, also what an unread file's record holds
        {0, 1},              // the first millisecond after it
        {45306, 46800123},   // 2024-01-15 13:00:00.123
        {25568, 86399000},   // 1969-12-31 23:59:59
        {-1, -86399999},     // 1899-12-29 23:59:59.999: the time of day is negative
        {-36522, -21600000}, // 1800-01-01 06:00
        {-693593, 0},        // 0001-01-01
        {2958465, 86399999}, // 9999-12-31 23:59:59.999
    };
    for (const TFileTime& t : cases) {
        const double value = storedfiletime(t);
        const TCRVDateTime back = DateTimeToCRVDateTime(value);
        EXPECT_EQ(back.Date, t.days + CRVDateDelta) << t.days << " " << t.ms;
        EXPECT_EQ(back.Time, t.ms) << t.days << " " << t.ms;
        EXPECT_EQ(CRVDateTimeToDateTime(back), value) << t.days << " " << t.ms;
    }
    EXPECT_EQ(storedfiletime({0, 0}), 0.0);
}
