/*
 * Writes a small user.reg into a temporary prefix and checks the subkeys listed for each path. The
 * cases include a missing key, a hive without a file and a size limit below the file's size.
 */
#include "dialogs/TWineRegistrySource.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(WineRegistrySource, ListsTheKeysOfAPrefixFromTheFirstLookUp) {
    QTemporaryDir prefix;
    QFile user(prefix.filePath("user.reg"));
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("WINE REGISTRY Version 2\n"
               ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
               "[Software\\\\Wine] 1700000000\n\"Version\"=\"win10\"\n\n"
               "[Console] 1700000000\n\n"
               "[Volatile Environment] 1700000000\n");
    user.close();
    TWineRegistrySource source(prefix.path(), qint64(1) << 30);
    // The keys come back in name order rather than the file's order. Software is listed although
    // the file only has a section for Software\Wine.
    EXPECT_EQ(source.subkeys("HKEY_CURRENT_USER"),
              QStringList({"Console", "Software", "Volatile Environment"}));
    EXPECT_EQ(source.subkeys("HKEY_CURRENT_USER\\Software"), QStringList({"Wine"}));
    EXPECT_TRUE(source.subkeys("HKEY_CURRENT_USER\\Software\\Wine").isEmpty());
    EXPECT_TRUE(source.subkeys("HKEY_CURRENT_USER\\Missing").isEmpty());
    EXPECT_TRUE(source.subkeys("HKEY_LOCAL_MACHINE").isEmpty()); // no system.reg: an empty hive
    // A file larger than the limit is not read at all.
    TWineRegistrySource small(prefix.path(), 64);
    EXPECT_TRUE(small.subkeys("HKEY_CURRENT_USER").isEmpty());
}

} // namespace
