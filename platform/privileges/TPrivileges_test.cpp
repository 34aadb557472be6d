#include "platform/privileges/TPrivileges.h"

#include <sys/capability.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tessora::platform;

namespace {

bool inSet(cap_value_t cap, cap_flag_t set) {
    cap_t caps = cap_get_proc();
    cap_flag_value_t v = CAP_CLEAR;
    cap_get_flag(caps, cap, set, &v);
    cap_free(caps);
    return v == CAP_SET;
}

} // namespace

TEST(Privileges, RaisedWhenPermittedAndRefusedOtherwise) {
    const struct {
        bool (*op)(bool);
        cap_value_t cap;
    } cases[] = {{BackupPrivilege, CAP_DAC_READ_SEARCH},
                 {RestorePrivilege, CAP_DAC_OVERRIDE},
                 {SecurityPrivilege, CAP_AUDIT_READ}};
    for (const auto& c : cases) {
        const bool permitted = inSet(c.cap, CAP_PERMITTED);
        EXPECT_TRUE(c.op(false));
        EXPECT_FALSE(inSet(c.cap, CAP_EFFECTIVE));
        EXPECT_EQ(c.op(true), permitted);
        EXPECT_EQ(inSet(c.cap, CAP_EFFECTIVE), permitted);
    }
}
